/*
 * Provides the logic behind several small views: avatar, platform and logo pictures, two checks of
 * built-in options, and the model of a combo box. Avatars come as inline data URLs and pass limits
 * on text length, byte count and side length before any pixels are decoded; a refusal gives a null
 * image. Logos are tried from a list of file names in order of preference. The combo box model
 * pairs keys with display texts, remembers the text shown and reports the key of a user's choice
 * through a callback.
 */
#include "ui/models/small_views.hpp"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <zyk_common/log.hpp>

#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kSmallViewsLog{"ui::models"};

// Base64 in its standard or URL alphabet, padding optional; anything else
// (blanks included) is not Base64.
std::optional<QByteArray> avatarStrictBase64(const QString& text) {
  const QByteArray ascii = text.toLatin1();
  // toLatin1 replaces characters it cannot hold, so comparing with the original catches text that
  // was altered on the way.
  if (QString::fromLatin1(ascii) != text) return std::nullopt;
  // Without the abort flag Qt skips illegal characters and decodes the rest. Each alphabet is
  // tried on the whole text, so a mix of both fails twice.
  auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::Base64Encoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::Base64UrlEncoding |
                                                        QByteArray::AbortOnBase64DecodingErrors);
  }
  if (!decoded) return std::nullopt;
  return std::move(decoded.decoded);
}

}  // namespace

QImage decodeAvatar(const QString& avatar) {
  const QString text = avatar.trimmed();
  // Web addresses and other schemes end here with a null image, and nothing is loaded for them.
  if (!text.startsWith(u"data:image/")) {
    if (text.startsWith(u"http://") || text.startsWith(u"https://")) {
      ZLOG_DEBUG(kSmallViewsLog, "avatar: web addresses are not fetched");
    }
    return {};
  }
  const qsizetype comma = text.indexOf(QLatin1Char(','));
  if (comma < 0) return {};
  const QString data = text.mid(comma + 1);
  // Base64 grows by 4/3: anything longer cannot decode within the limit.
  if (data.size() > (kAvatarMaxBytes / 3 + 1) * 4 + 4) return {};
  auto bytes = avatarStrictBase64(data);
  // The length check above is coarse: with a limit of 300 bytes it lets 408 characters pass, which
  // can decode to 306. The exact size is therefore checked here.
  if (!bytes || bytes->isEmpty() || bytes->size() > kAvatarMaxBytes) return {};
  // The buffer reads straight from bytes, which has to live as long as the reader.
  QBuffer buffer(&*bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The size comes from the picture's header, so a small file that claims huge sides is turned
  // away before memory is taken for its pixels. A format that reports no size is refused too.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kAvatarMaxSide || size.height() > kAvatarMaxSide) return {};
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}

std::optional<QString> platformImageName(const QString& platform) {
  if (platform.isEmpty()) return std::nullopt;
  // Any other name that is not empty, such as "iOS", keeps the win picture.
  QString name = QStringLiteral("win");
  if (platform == u"Mac OS") {
    name = QStringLiteral("mac");
  } else if (platform == u"Linux") {
    name = QStringLiteral("linux");
  } else if (platform == u"Android") {
    name = QStringLiteral("android");
  }
  return QStringLiteral("assets/") + name + QStringLiteral(".svg");
}

QStringList logoCandidates(bool dark) {
  return {dark ? QStringLiteral("assets/logo_dark.png") : QStringLiteral("assets/logo_light.png"),
          QStringLiteral("assets/logo.png")};
}

// A missing candidate is skipped, but one that exists and cannot be read ends the search with an
// error. With no candidate at all the result is ok and holds a null image, so callers have to
// check for that.
zyk::Result<QImage> loadLogo(const QString& assetRoot, bool dark) {
  for (const QString& candidate : logoCandidates(dark)) {
    const QString path = QDir(assetRoot).filePath(candidate);
    if (!QFileInfo::exists(path)) continue;
    QImageReader reader(path);
    QImage image;
    if (!reader.read(&image)) {
      return zyk::make_error(zyk::ErrorKind::InvalidData,
                             candidate.toStdString() + ": " + reader.errorString().toStdString());
    }
    return image;
  }
  return QImage();
}

bool presetPasswordWarningShown(bool isPresetPassword, const QString& removeWarningOption) {
  // Needs exactly "N"; an empty or unset option means no warning.
  return isPresetPassword && removeWarningOption == u"N";
}

bridge::Future<bool> checkPresetPasswordWarning(WindowContext& ctx) {
  bridge::Promise<bool> promise;
  auto answer = promise.future();
  WindowContext* c = &ctx;
  // An error of the first question is passed on to the caller. A failed read of the option counts
  // as empty, so the answer is then false.
  ctx.bridge().isPresetPassword().then(&ctx.tasks(), [c, promise](bridge::Outcome<bool> r) {
    if (!r) {
      promise.settle(bridge::Outcome<bool>(r.error()));
      return;
    }
    auto option = c->bridge().mainGetBuildinOption(QStringLiteral("remove-preset-password-warning"));
    promise.settle(presetPasswordWarningShown(r.value(), option ? option.value() : QString()));
  });
  return answer;
}

bool poweredByHidden(WindowContext& ctx) {
  auto option = ctx.bridge().mainGetBuildinOption(QStringLiteral("hide-powered-by-me"));
  // If the option cannot be read, the result is false and the line stays visible.
  return option && option.value() == u"Y";
}

ComboBoxModel::ComboBoxModel(QStringList keys, QStringList values, const QString& initialKey,
                             std::function<void(const QString&)> onChanged, bool enabled, QObject* parent)
    : QAbstractListModel(parent),
      keys_(std::move(keys)),
      values_(std::move(values)),
      onChanged_(std::move(onChanged)),
      enabled_(enabled) {
  // One value per key: extra entries on either side are not shown.
  const qsizetype n = std::min(keys_.size(), values_.size());
  keys_.resize(n);
  values_.resize(n);
  // enabled_ already has this value, so reset just picks the shown text and emits no signal.
  reset(initialKey, enabled);
}

int ComboBoxModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(values_.size());
}

QVariant ComboBoxModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return values_[index.row()];
  // Gives the key of this very row, even when another row has the same text.
  if (role == Qt::UserRole) return keys_[index.row()];
  return {};
}

Qt::ItemFlags ComboBoxModel::flags(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return Qt::NoItemFlags;
  return enabled_ ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::ItemNeverHasChildren;
}

// Gives the first row with the shown text, or -1 when the list is empty.
int ComboBoxModel::shownRow() const { return static_cast<int>(values_.indexOf(shown_)); }

bool ComboBoxModel::choose(int row) {
  if (!enabled_ || row < 0 || row >= values_.size()) return false;
  const QString chosen = values_[row];
  if (chosen == shown_) return false;
  shown_ = chosen;
  // Equal texts cannot be told apart once shown, so the first one's key is reported: with One,
  // Two, Two, row 2 gives the key of row 1. shown_ is set before the callback, which then sees the
  // new state.
  const QString key = keys_[values_.indexOf(chosen)];
  if (onChanged_) onChanged_(key);
  return true;
}

// Used when the owner rebuilds the view; onChanged_ is not called, as the user chose nothing. A
// change of enabled alters the flags of all rows, so views are told to read them again.
void ComboBoxModel::reset(const QString& initialKey, bool enabled) {
  if (enabled_ != enabled) {
    enabled_ = enabled;
    if (!values_.isEmpty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(values_.size()) - 1));
  }
  const qsizetype i = keys_.indexOf(initialKey);
  // An unknown key shows the first value, and an empty list shows an empty text.
  shown_ = i >= 0 ? values_[i] : (values_.isEmpty() ? QString() : values_[0]);
}

}  // namespace ui
