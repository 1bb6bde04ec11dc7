// What ffprobe reports of an AVI file's video stream.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/PeerTool.h"
#include "tests/support/RunProgram.h"

// Runs ffprobe on an AVI file and turns its "name=value" output lines into numbers and texts. If
// the tool is missing or fails, the defaults are returned, so callers should check frames for -1
// first.
struct AviProbe {
  int frames = -1;  // -1: ffprobe could not read the file
  std::string rate;  // "num/den"
  int width = 0;
  int height = 0;
  std::string codec;
};

inline AviProbe ProbeAvi(const std::string& file) {
  AviProbe p;
  const std::string ffprobe = quenfor::test::FindPeerTool("ffprobe");
  if (ffprobe.empty()) return p;
  const auto r = quenfor::test::RunProgram(
      {ffprobe, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "default=nw=1", file});
  if (r.status != 0) return p;
  // Takes the text between "name=" and the line end. A missing field gives an empty text, which
  // atoi turns into 0.
  auto field = [&](const std::string& name) {
    const auto at = r.out.find(name + "=");
    if (at == std::string::npos) return std::string();
    const auto end = r.out.find('\n', at);
    return r.out.substr(at + name.size() + 1, end - at - name.size() - 1);
  };
  p.frames = std::atoi(field("nb_read_frames").c_str());
  p.rate = field("r_frame_rate");
  p.width = std::atoi(field("width").c_str());
  p.height = std::atoi(field("height").c_str());
  p.codec = field("codec_name");
  return p;
}
