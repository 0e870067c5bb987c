/*
 * Keeps textures and cursors as bookkeeping by key, with no rendering behind them. Creating a
 * pixel buffer makes its key live, which gives it an address until it is closed; the answer to the
 * caller can be held back separately. GPU calls are answered from preset fields and do not touch
 * the live keys. Cursor keys last from registration to deletion, while the recorded lists keep
 * growing.
 */
#pragma once
// Recording fakes of the texture and cursor registries.

#include <QString>
#include <QStringList>

#include <QMap>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "ui/platform/render_services.hpp"

namespace ui::test {

// Pixel-buffer creation answers the next id from 1 (or `createAnswer` when
// set) at once, unless `holdCreates` keeps the answers until `releaseCreates`.
// GPU registration answers `gpuAnswer` (none by default).
class FakeTextureRegistry final : public TextureRegistry {
 public:
  void createPixelbuffer(int64_t key, Created done) override {
    creates.push_back(key);
    // `nextId_++` is evaluated even when `createAnswer` is set, so a forced answer uses up an id:
    // after one forced first create, the next unforced one gets 2.
    const int64_t id = createAnswer.value_or(nextId_++);
    // The key is live before the answer is given, even a held one; -1 stands for a failed create
    // and adds no entry.
    if (id != -1) live_[key] = id;
    if (holdCreates) {
      held_.push_back([done = std::move(done), id] { done(id); });
    } else {
      done(id);
    }
  }
  uintptr_t pixelbufferAddress(int64_t key) override {
    // Derived from the key, not the texture id: key 5 gives 0x10005.
    return live_.count(key) != 0 ? kAddressBase + static_cast<uintptr_t>(key) : 0;
  }
  void closePixelbuffer(int64_t key) override {
    closes.push_back(key);
    live_.erase(key);
  }
  void registerGpu(Registered done) override {
    ++gpuRegistrations;
    done(gpuAnswer);
  }
  std::optional<uintptr_t> gpuOutputAddress(int64_t textureId) override {
    if (!gpuOutput) return std::nullopt;
    return *gpuOutput + static_cast<uintptr_t>(textureId);
  }
  void unregisterGpu(int64_t textureId) override { gpuUnregistrations.push_back(textureId); }
  const QImage* textureImage(int64_t textureId) const override {
    auto it = images.find(textureId);
    return it == images.end() ? nullptr : &it->second;
  }

  std::size_t releaseCreates() {
    // The held answers are moved out and holding is switched off first, so a callback that creates
    // another texture is answered at once and does not disturb this loop or the returned count.
    auto held = std::move(held_);
    held_.clear();
    holdCreates = false;
    for (auto& fn : held) fn();
    return held.size();
  }
  bool isLive(int64_t key) const { return live_.count(key) != 0; }

  static constexpr uintptr_t kAddressBase = 0x10000;
  std::optional<int64_t> createAnswer;
  bool holdCreates = false;
  std::optional<int64_t> gpuAnswer;
  std::optional<uintptr_t> gpuOutput;
  std::vector<int64_t> creates;
  std::vector<int64_t> closes;
  int gpuRegistrations = 0;
  std::vector<int64_t> gpuUnregistrations;
  // What each texture id shows (tests fill it; nothing draws into it).
  std::map<int64_t, QImage> images;

 private:
  int64_t nextId_ = 1;
  std::map<int64_t, int64_t> live_;
  std::deque<std::function<void()>> held_;
};

class FakeCursorRegistry final : public CursorRegistry {
 public:
  struct Registration {
    QString key;
    QByteArray png;
    int width = 0;
    int height = 0;
    double hotX = 0;
    double hotY = 0;
  };
  void registerCursor(const QString& key, const QByteArray& png, int width, int height, double hotX,
                      double hotY) override {
    registrations.push_back({key, png, width, height, hotX, hotY});
    keys_.insert(key, true);
  }
  std::optional<QCursor> cursor(const QString& key) const override {
    if (!keys_.contains(key)) return std::nullopt;
    // The same shape for every registered key; the picture and hot spot are found only in
    // `registrations`.
    return QCursor(Qt::CrossCursor);
  }
  void deleteCursor(const QString& key) override {
    deletions.push_back(key);
    keys_.remove(key);
  }
  bool has(const QString& key) const { return keys_.contains(key); }

  std::vector<Registration> registrations;
  QStringList deletions;

 private:
  QMap<QString, bool> keys_;
};

}  // namespace ui::test
