/*
 * Holds timed lyrics as plain values: lines with times in seconds, each owning its words.
 */
#pragma once
#include <string>
#include <vector>
namespace moravel {
struct LyricWord {
  std::string text;
  double start_time = 0;
  double end_time = 0;
};
struct LyricLine {
  double time = 0;
  double end_time = 0;
  std::string text;
  std::vector<LyricWord> words;
};
}  // namespace moravel
