// The genre table: 127 names, index = genre byte; 126 "Unknown" for every byte above 126.
#pragma once

#include <cstdint>

constexpr int kGenreCount = 127;
constexpr int kGenreUnknown = 126;
constexpr int kGenreOther = 12;

const char* GenreName(int32_t genre);
// 0..125: case-insensitive equality, then name within text, then text within name; else 12.
int32_t GenreIndex(const char* text);
// 0..125 for a text equal to that entry's name, the case of A to Z aside; else -1.
int32_t GenreNamed(const char* text);
