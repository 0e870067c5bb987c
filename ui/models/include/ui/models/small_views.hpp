#pragma once
// The rules behind the small views that several pages share: avatars,
// logo and platform pictures, the drop-down list's items, the preset
// password warning. The widgets in ui/views only draw what these decide.

#include <QAbstractListModel>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

#include "bridge/future.hpp"
#include "result/result.hpp"

namespace ui {

// A value that several actions of one dialog or page share and replace.
template <class T>
struct SimpleWrapper {
  T value;
};

// Avatars are inline pictures only: "data:image/…," and Base64 of at most
// 1 MiB decoded, a picture of at most 1024 × 1024 (its header is read
// before anything is decoded). Web addresses are never fetched. A null
// image means "show the fallback".
inline constexpr qsizetype kAvatarMaxBytes = 1024 * 1024;
inline constexpr int kAvatarMaxSide = 1024;
QImage decodeAvatar(const QString& avatar);

// The platform picture of a peer: "assets/" + "mac", "linux", "android" or
// "win" (any other text) + ".svg"; none for an empty platform.
std::optional<QString> platformImageName(const QString& platform);

// The logo files to try, in order, for a theme's brightness.
QStringList logoCandidates(bool dark);
// The first candidate under `assetRoot` that loads: a missing file is
// skipped, any other error ends the search with that error; none loading
// (all missing) is a null image.
zyk::Result<QImage> loadLogo(const QString& assetRoot, bool dark);

// Whether the preset-password warning shows: the core says the preset
// password is in use and the build's "remove-preset-password-warning" is
// exactly "N".
bool presetPasswordWarningShown(bool isPresetPassword, const QString& removeWarningOption);
class WindowContext;
// Asks the core (`is_preset_password`, then the built-in option); a failed
// question fails the future with the core's error.
bridge::Future<bool> checkPresetPasswordWarning(WindowContext& ctx);
// The built-in option "hide-powered-by-me" is "Y".
bool poweredByHidden(WindowContext& ctx);

// The items of a drop-down list: `values[i]` is shown for `keys[i]`. The
// shown value starts at the value of `initialKey` (the first value when the
// key is missing). Choosing a row reports the key of the first equal value,
// unless disabled or it equals the shown value.
class ComboBoxModel final : public QAbstractListModel {
 public:
  ComboBoxModel(QStringList keys, QStringList values, const QString& initialKey,
                std::function<void(const QString&)> onChanged, bool enabled = true,
                QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  const QString& shownValue() const { return shown_; }
  int shownRow() const;
  bool enabled() const { return enabled_; }
  // The user chose row `row` (-1: nothing). True when onChanged ran.
  bool choose(int row);
  // A rebuild by the owner: the owner's initial key shows again.
  void reset(const QString& initialKey, bool enabled);

 private:
  QStringList keys_;
  QStringList values_;
  QString shown_;
  std::function<void(const QString&)> onChanged_;
  bool enabled_;
};

}  // namespace ui
