/*
 * Shares textures through a small cache and fills their texels on demand. Constructing a texture
 * only sizes the grid and creates the scene's objects; ensure() then generates the missing bands
 * of rows and has to run before samples are taken from them. Flat scenes have no grid, so both
 * steps return early for them.
 */
#include "platform/camsim/Scene.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <tuple>

#include "platform/camsim/TextureBuild.h"

namespace platform::camsim {

std::shared_ptr<Texture> Texture::get(const SceneSpec& sceneSpec, int sensorWidth, int sensorHeight,
                                      bool fine) {
  using Key = std::tuple<int, int, bool>;
  struct Cached {
    SceneSpec sceneSpec;
    Key key;
    std::shared_ptr<Texture> texture;
  };
  // Most recent first, a few entries. Never destroyed: a render may still run
  // on a streaming thread while the process exits.
  struct Cache {
    std::mutex mutex;
    std::list<Cached> entries;
  };
  static Cache* c = new Cache;
  // Held while a texture is constructed too, so two threads asking for the same new scene get one
  // shared texture.
  std::lock_guard lock(c->mutex);
  std::list<Cached>& cache = c->entries;
  const Key key{sensorWidth, sensorHeight, fine};
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->sceneSpec == sceneSpec && it->key == key) {
      cache.splice(cache.begin(), cache, it);
      return cache.front().texture;
    }
  }
  cache.push_front(
      {sceneSpec, key, std::make_shared<Texture>(sceneSpec, sensorWidth, sensorHeight, fine)});
  // Eviction drops only the cache's reference; a render that still holds the pointer keeps its
  // texture alive.
  if (cache.size() > 4) cache.pop_back();
  return cache.front().texture;
}

Texture::Texture(const SceneSpec& sceneSpec, int sensorWidth, int sensorHeight, bool fine)
    : scene_spec_(sceneSpec), spacing_(fine ? 0.5 : 1.0), origin_(-kMargin) {
  if (scene_spec_.kind == SceneKind::Flat) return;
  // The extra texel closes the last interval. A 1280 x 1024 sensor at spacing 1 gives 1345 x 1089
  // texels, hence 18 bands, the last with a single row.
  width_ = int(std::lround((sensorWidth + 2 * kMargin) / spacing_)) + 1;
  height_ = int(std::lround((sensorHeight + 2 * kMargin) / spacing_)) + 1;
  bandCount_ = (height_ + bandRows_ - 1) / bandRows_;
  bands_.resize(std::size_t(bandCount_));
  bandReady_ = std::make_unique<std::atomic<bool>[]>(bandCount_);
  for (int i = 0; i < bandCount_; ++i) bandReady_[i].store(false);
  if (scene_spec_.kind == SceneKind::Specimen)
    objects_ = makeSpecimen(-kMargin - 40, -kMargin - 40, sensorWidth + kMargin + 40,
                            sensorHeight + kMargin + 40);
  if (scene_spec_.kind == SceneKind::CalibrationSlide)
    objects_ = makeCalibrationSlide(sensorWidth, sensorHeight);
}

Texture::~Texture() = default;

void Texture::ensure(double yMin, double yMax) {
  if (scene_spec_.kind == SceneKind::Flat) return;
  // Takes one row more on each side, as interpolation also reads the next row. At spacing 1, y
  // from 0 to 40 needs rows 31 to 73, so bands 0 and 1.
  const int r0 = std::clamp(int(std::floor((yMin - origin_) / spacing_)) - 1, 0, height_ - 1);
  const int r1 = std::clamp(int(std::ceil((yMax - origin_) / spacing_)) + 1, 0, height_ - 1);
  for (int b = r0 / bandRows_; b <= r1 / bandRows_; ++b) {
    if (bandReady_[b].load(std::memory_order_acquire)) continue;
    std::lock_guard lock(generateMutex_);
    // Checked again because another thread may have generated the band during the wait for the
    // mutex.
    if (bandReady_[b].load(std::memory_order_relaxed)) continue;
    generateBand(b);
    // Set only after the band is complete: the release pairs with the acquire above, so a thread
    // that sees true also sees the texels.
    bandReady_[b].store(true, std::memory_order_release);
  }
}

}  // namespace platform::camsim
