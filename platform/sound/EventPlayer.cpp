#include "platform/sound/EventPlayer.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace platform::sound {

namespace {

class QtEventPlayer : public EventPlayer {
 public:
  bool open(const std::string& path) override {
    const QString file = QString::fromStdString(path);
    if (!QFileInfo(file).isFile()) return false;
    effect_.setSource(QUrl::fromLocalFile(file));
    return true;
  }
  // A sound that is still loading plays once it is loaded.
  void play() override { effect_.play(); }
  void stop() override { effect_.stop(); }

 private:
  QSoundEffect effect_;
};

}  // namespace

std::unique_ptr<EventPlayer> makeEventPlayer() {
  return std::make_unique<QtEventPlayer>();
}

}  // namespace platform::sound
