#pragma once
// Small views that several pages share: the preset-password warning, a view
// that waits for a future, the drop-down list, logo, icon and platform
// pictures, avatars, unread badges, the "powered by" link and a radio row.
// Pictures are read from the asset root's "assets/" folder.

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <zyk_common/log.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/small_views.hpp"

namespace ui {

class WindowContext;

// The folder holding "assets/": the program's own folder.
QString defaultAssetRoot();

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
void logFutureBuilderError(const bridge::BridgeError& error);
}  // namespace detail

// Shows `builder(value)` once `future` delivers a value; a failure is a
// debug line and an empty view, as is an empty optional.
template <class T>
QWidget* futureBuilder(bridge::Future<T> future, std::function<QWidget*(const T&)> builder) {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("futureBuilder"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  future.then(view, [view, layout, builder = std::move(builder)](bridge::Outcome<T> r) {
    if (!r) {
      detail::logFutureBuilderError(r.error());
      return;
    }
    if constexpr (detail::IsOptional<T>::value) {
      if (!r.value().has_value()) return;
    }
    if (QWidget* built = builder(r.value())) layout->addWidget(built);
  });
  return view;
}

// The warning shown while the build's preset password is in use: a spinner
// while asking, "Error: …" when the core failed, the yellow alert when
// shown, else nothing.
class PresetPasswordWarning final : public QWidget {
 public:
  explicit PresetPasswordWarning(WindowContext& ctx, QWidget* parent = nullptr);
  enum class State { waiting, error, shown, hidden };
  State state() const { return state_; }

 private:
  void show(State state, const QString& error = {});

  WindowContext& ctx_;
  State state_ = State::waiting;
};
QWidget* buildPresetPasswordWarning(WindowContext& ctx);

// The drop-down list over a ComboBoxModel (owned by the view).
class ComboBox final : public QWidget {
 public:
  ComboBox(WindowContext& ctx, QStringList keys, QStringList values, const QString& initialKey,
           std::function<void(const QString&)> onChanged, bool enabled = true, QWidget* parent = nullptr);
  ComboBoxModel& model() { return *model_; }
  QComboBox* comboBox() const { return combo_; }
  // A rebuild by the owner.
  void rebuild(const QString& initialKey, bool enabled);

 protected:
  // The text colour comes from the palette: a drop-down made before it
  // joins a themed window, or kept across a theme change, follows it.
  void changeEvent(QEvent* event) override;

 private:
  void restyle();

  WindowContext& ctx_;
  ComboBoxModel* model_;
  QComboBox* combo_;
  Subscription themeSub_;
};

// The home page's logo: the first loadable picture for the theme's
// brightness, chosen once per brightness; none takes no room.
class LogoView final : public QLabel {
 public:
  LogoView(WindowContext& ctx, QString assetRoot, QWidget* parent = nullptr);
  bool hasPicture() const { return !pixmap().isNull(); }

 private:
  void choose();

  WindowContext& ctx_;
  QString assetRoot_;
  std::map<bool, QImage> chosen_;
  Subscription themeSub_;
};

// "assets/icon.png" at size × size, else "assets/icon.svg".
QPixmap loadIcon(const QString& assetRoot, int size);
// The drive symbol of the file lists, decoded once.
const QImage& iconHardDrive();
// The platform picture at size × size; an empty box for no platform.
QWidget* getPlatformImage(const QString& assetRoot, const QString& platform, int size = 50);

// The avatar at size × size, cropped to fill with rounded corners (a circle
// without a radius); the fallback (or an empty box) when it cannot be shown.
QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<double> borderRadius = {},
                           QWidget* fallback = nullptr);

// "powered by" link: nothing when the build's "hide-powered-by-me" is "Y";
// a tap opens the product's home page through the window's URL launcher.
QWidget* loadPowered(WindowContext& ctx);
inline constexpr const char* kProductHomePage = "https://www.varnholt.com";

// A red circle with the count in white, hidden below 1 (no count is 0).
class UnreadBadge final : public QLabel {
 public:
  UnreadBadge(const Observable<int>* count, int fontSize = 10, int size = 16, QWidget* parent = nullptr);

 private:
  void redraw();
  const Observable<int>* count_;
  Subscription sub_;
};
QWidget* unreadMessageCountBuilder(const Observable<int>* count, int fontSize = 10, int size = 16);
// `icon` (the chat icon when none) with a small badge at its top right.
QWidget* unreadTopRightBuilder(const Observable<int>* count, QWidget* icon = nullptr);

// A list row: the title, a radio button at the trailing end, selected when
// value equals groupValue; choosing it reports value.
QWidget* getRadio(QWidget* title, const QString& value, const QString& groupValue,
                  std::function<void(const QString&)> onChanged, bool dense = true);

}  // namespace ui
