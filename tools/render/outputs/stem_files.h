// The names of the stems written beside a render's sound file: one per voice heard.
#pragma once

#include <cstddef>
#include <string>

namespace render {

// The file of voice `i`'s stem (counted from 0) beside `sound`: the sound file's name,
// the voice's number from 1 and its name made safe for a file name, and the sound file's
// extension. "out/street.wav", voice 0 "car" -> "out/street-1-car.wav".
std::string stem_file(const std::string& sound, size_t i, const std::string& voice_name);

}  // namespace render
