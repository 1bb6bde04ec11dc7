// The player of the viewer's event sounds (the media player control of the
// original): one sound file loaded at a time, played again on request. With no
// audio device the sound is silent; that is never an error.
#pragma once

#include <memory>
#include <string>

namespace platform::sound {

class EventPlayer {
 public:
  virtual ~EventPlayer() = default;
  // Loads the file (replacing the loaded one); false when it cannot be opened.
  virtual bool open(const std::string& path) = 0;
  // Plays the loaded sound from its start.
  virtual void play() = 0;
  virtual void stop() = 0;
};

// The Qt Multimedia player (needs the application object).
std::unique_ptr<EventPlayer> makeEventPlayer();

}  // namespace platform::sound
