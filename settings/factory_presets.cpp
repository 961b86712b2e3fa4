/*
 * Holds the factory presets as constant text and joins one of them into the form the settings file
 * stores. InstallFactoryPresets writes the rows in table order, row 0 as number 1, so moving a row
 * changes its preset number. The bitrate written in a VBR row does not survive ParseConfiguration,
 * which derives it from rate and channels: the 256000 of the stereo rows becomes 128000, the
 * 128000 of the mono rows 64000.
 */
#include "settings/factory_presets.h"

#include "settings/escape.h"

// The texts are the product's own, spelling included.
const FactoryPreset kFactoryPresets[kFactoryPresetCount] = {
    {"128 Kbps Stereo (Fast / FM Radio)", "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2",
     "128 Kbps is the internet MP3 'standard' for music and is comparable to FM radio broadcast."},
    {"160 Kbps Stereo (Fast)", "44100,2,20129,0,70,160000,0,0,0,0,1,0,0,0,0,0,44100,2",
     "160 Kbps is slightly higher quality than the internet MP3 'standard'.  Use this if saving at 128 kbps still "
     "sounds bad in parts."},
    {"192 Kbps Stereo (Fast)", "44100,2,21000,0,70,192000,0,0,0,0,1,0,0,0,0,0,44100,2",
     "192 kbps will sound near CD quality for most music.  It is much higher than the internet MP3 'standard'."},
    {"256 Kbps Stereo (Fast / CD)", "44100,2,22050,0,70,256000,0,0,0,0,1,0,0,0,0,0,44100,2",
     "256 Kbps is nearly indistiguishable from CD, but only compresses at 5.5:1."},
    {"80 Kbps Mono (Fast / FM Radio)", "44100,1,16370,0,50,80000,0,0,0,1,1,0,0,0,0,0,44100,1",
     "80 Kbps is good for music and is comparable to FM radio broadcast quality."},
    {"128 Kbps Mono (Fast / CD)", "44100,1,22050,0,50,128000,0,0,0,1,1,0,0,0,0,0,44100,1",
     "128 Kbps is nearly indistiguishable from CD, but only compresses at 5.5:1."},
    {"VBR - High Quality Stereo", "44100,2,20000,1,100,256000,0,0,0,0,1,0,0,0,0,0,44100,2",
     "VBR at 100 usually averages about 200-240 Kbps but usually sounds indistinguishable from CD."},
    {"VBR - Medium Quality Stereo", "44100,2,16500,1,50,256000,0,0,0,0,1,0,0,0,0,0,44100,2",
     "VBR at 50 usually averages about 100-140 Kbps but sounds nearly CD quality!"},
    {"32 Kbps for Voice", "44100,1,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1",
     "32 Kbps works very well with all vocal material, and provides a very high compression ratio, and can easily "
     "be played in real time over a 56K modem connection."},
    {"40 Kbps (AM Radio Quality)", "44100,1,9000,0,70,40000,0,0,0,1,1,0,0,0,0,0,22050,1",
     "40 Kbps has an upper frequency limit of about 9KHz, which is very close to AM radio."},
    {"VBR - High Quality Mono", "44100,1,20000,1,100,128000,0,0,0,1,1,0,0,0,0,0,44100,1",
     "VBR at 100 usually averages about 100-120 Kbps but usually sounds indistinguishable from CD quality."},
    {"VBR - Medium Quality Mono", "44100,1,17000,1,50,128000,0,0,0,1,1,0,0,0,0,0,44100,1",
     "VBR at 50 usually averages about 50-10 Kbps but sounds nearly CD quality!"},
};

// Appends name and description as they stand, without EscapeDescription. A new row must therefore
// hold no control byte or middle dot, and its name no section sign, because SplitPresetEntry ends
// the name at the second sign of the entry.
std::string FactoryPresetEntry(const FactoryPreset& preset) {
  // The configuration comes first so that ParseConfiguration can take the whole entry: its last
  // number ends at the section sign that follows.
  std::string entry = preset.configuration;
  entry += kSectionSign;
  entry += preset.name;
  entry += kSectionSign;
  entry += preset.description;
  return entry;
}
