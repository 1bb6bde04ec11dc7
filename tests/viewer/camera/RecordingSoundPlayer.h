// An event-sound player for tests: records what the viewer asks of it
// ("open <file name>", "play", "stop") and, optionally, the last path opened.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sound/EventPlayer.h"

class RecordingSoundPlayer : public platform::sound::EventPlayer {
 public:
  explicit RecordingSoundPlayer(std::vector<std::string>* log, std::string* lastPath = nullptr)
      : log_(log), lastPath_(lastPath) {}
  bool open(const std::string& path) override {
    log_->push_back("open " + std::filesystem::path(path).filename().string());
    if (lastPath_) *lastPath_ = path;
    return true;
  }
  void play() override { log_->push_back("play"); }
  void stop() override { log_->push_back("stop"); }

 private:
  std::vector<std::string>* log_;
  std::string* lastPath_;
};
