#include "formats/genres.h"

#include <cstring>

namespace {

// Index = genre byte. Names travel to the host as text and come back as text,
// so they stay letter for letter as stored files and hosts know them (67 and
// 93 really are spelt differently).
constexpr const char* kGenreNames[kGenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
    "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad",
    "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall",
    "Unknown",
};

char FoldAsciiCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (FoldAsciiCase(*a) != FoldAsciiCase(*b)) return false;
  return *a == *b;
}

}  // namespace

const char* GenreName(int32_t genre) {
  if (genre < 0 || genre >= kGenreCount) return kGenreNames[kGenreUnknown];
  return kGenreNames[genre];
}

int32_t GenreIndex(const char* text) {
  // An empty text is contained in every name and would come back as entry 0;
  // no text at all means no genre was named.
  if (text == nullptr || *text == '\0') return kGenreOther;
  const int32_t named = GenreNamed(text);
  if (named >= 0) return named;
  for (int32_t i = 0; i < kGenreUnknown; ++i)
    if (std::strstr(text, kGenreNames[i]) != nullptr) return i;
  for (int32_t i = 0; i < kGenreUnknown; ++i)
    if (std::strstr(kGenreNames[i], text) != nullptr) return i;
  return kGenreOther;
}

int32_t GenreNamed(const char* text) {
  if (text == nullptr) return -1;
  for (int32_t i = 0; i < kGenreUnknown; ++i)
    if (EqualIgnoringAsciiCase(kGenreNames[i], text)) return i;
  return -1;
}
