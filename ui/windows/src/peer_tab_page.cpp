/*
 * Shows the peers as cards on five tabs and turns mouse input into selections, menus and
 * connections. PeerTabPage listens to the tab model, and rebuild() maps that model onto the tab
 * bar, the buttons and the stacked content. Clicks and drags on the bar write to the model, whose
 * notice leads back to rebuild(). In each PeersListView, refresh() moves the peers its state shows
 * into a PeerCardsModel, and PeerCardDelegate paints them from the model's roles. Painting and hit
 * tests take their rectangles from moreRectIn() and cardParts(), so a change there moves both
 * together.
 */
#include "ui/windows/peer_tab_page.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/connection_status.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/peers_view_state.hpp"
#include "ui/windows/connect_action.hpp"
#include "ui/windows/peer_card_menu.hpp"
#include "ui/windows/peer_controls.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ab_panel_rules.hpp"
#include "ui/models/group_model.hpp"
#include "ui/windows/peer_selection_bar.hpp"
#include "ui/stubs/models.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPeerTabLog{"ui::windows"};

// Caps the dots, not the tags: further tags get no dot but still appear in the card's tooltip.
constexpr int kMaxTagDots = 25;
// How long a left press must be held in multi-selection mode before it selects without waiting for
// the release.
constexpr int64_t kLongPressMs = 500;
constexpr int64_t kPartToolTipMs = 1000;

// A tab's icon in `colour`: a filled clock, a star, a compass, then the
// address-book and device-group glyphs.
QPixmap peerTabIcon(int tab, int size, const QColor& colour) {
  switch (static_cast<PeerTabIndex>(tab)) {
    case PeerTabIndex::recent:
      return fileManagerIcon(QStringLiteral("assets/history.svg"), size, colour);
    case PeerTabIndex::fav:
      return fileManagerIcon(QStringLiteral("assets/star.svg"), size, colour);
    case PeerTabIndex::lan:
      return fileManagerIcon(QStringLiteral("assets/explore.svg"), size, colour);
    case PeerTabIndex::ab:
      return iconFontGlyph(QStringLiteral("AddressBook"), 0xE602, size, colour);
    case PeerTabIndex::group:
      return iconFontGlyph(QStringLiteral("DeviceGroup"), 0xE748, size, colour);
  }
  // Reached for a number outside the five tabs; the null pixmap gives a tab without an icon.
  return {};
}

constexpr int kPeerTabIconSize = 18;

// A width of 0 stands for "as wide as the list": sizeHint() replaces it with the row's width, and
// refresh() then sets no grid size. Any new card type with a fixed width must return a width above
// 0.
QSize cardSize(PeerUiType type) {
  switch (type) {
    case PeerUiType::grid:
      return {220, 140};
    case PeerUiType::tile:
      return {220, 42};
    case PeerUiType::list:
      break;
  }
  return {0, 45};
}

// A card: in the grid a head in the peer's colour with the platform picture
// and the user and host line, the title and online dot below; tiles and list rows put the
// dot, the title and the line on one or two rows. Text is painted as plain
// text, whatever it holds.
// The round "more" button, or the selection box in its place, at the
// card's right end (in the grid, at the bottom bar's right end).
QRect moreRectIn(const QRect& item, PeerUiType type) {
  // The same 6-pixel inset is repeated in cardParts(), paintTags() and paint(); all four must
  // agree, or the parts drift off the painted frame.
  const QRect r = item.adjusted(6, 6, -6, -6);
  constexpr int kSize = 20;
  // Centres the button in the 40-pixel bar below the head. For a 220 by 140 item at (0, 0), r runs
  // from 6 to 213 and from 6 to 133, so the button starts at (187, 103) and ends at y 122, within
  // the bar's 94 to 133.
  if (type == PeerUiType::grid) return {r.right() - kSize - 6, r.bottom() - 20 - kSize / 2, kSize, kSize};
  // Clear of the tag dots at the row's top right.
  return {r.right() - kSize - 14, r.center().y() - kSize / 2, kSize, kSize};
}

// A peer's text as one line: its line breaks show as blanks.
QString oneLine(QString text) {
  // Replaces character for character, so the length stays the same; the text came by value, so the
  // caller's string is untouched.
  for (QChar& c : text)
    if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  return text;
}

// Computes where the dot, title, line and note go, without painting. The delegate, textRects() and
// partToolTipAt() must pass the same font and texts, since in tiles and list rows the note's place
// depends on the measured width of the line.
CardTextRects cardParts(const QRect& item, PeerUiType type, const QFont& font, const QString& rawLine,
                        const QString& rawNote) {
  const QRect r = item.adjusted(6, 6, -6, -6);
  const QFontMetrics fm(font);
  const QString line = oneLine(rawLine);
  CardTextRects parts;
  if (type == PeerUiType::grid) {
    // The head takes the height above the 40-pixel bottom bar; paint() uses the same 40. A
    // 140-pixel item leaves r 128 high, so the head is 88 and the text area starts 44 below its
    // top, 36 high.
    const int head = r.height() - 40;
    parts.dot = QRect(r.left() + 10, r.bottom() - 24, 8, 8);
    parts.title = QRect(r.left() + 24, r.bottom() - 36, r.width() - 60, 32);
    const QRect lines(r.left() + 8, r.top() + head / 2, r.width() - 16, head / 2 - 8);
    if (rawNote.isEmpty()) {
      parts.line = lines;
    } else {
      // Two rows of the lower half of the head, one line each.
      parts.line = QRect(lines.left(), lines.top(), lines.width(), lines.height() / 2);
      // Takes what the first row leaves, so an odd height loses no pixel: 36 splits into 18 and
      // 18, while 37 would give 18 and 19.
      parts.note = QRect(lines.left(), parts.line.bottom() + 1, lines.width(), lines.height() - parts.line.height());
    }
    return parts;
  }
  // Skips the square picture box, which is as wide as the row is high, and a gap of 8. In a
  // 42-pixel tile at (0, 0), r is 30 high, so x is 6 + 30 + 8 = 44.
  const int x = r.left() + r.height() + 8;
  parts.dot = QRect(x, r.top() + r.height() / 4 - 4, 8, 8);
  // Keeps the texts off the "more" button: in a 220-pixel tile this is 213 - 44 = 169, the title
  // ends at 174 and the button begins at 179.
  const int right = r.right() - 44;
  // The width is held at 0 or more, so that a very narrow row yields an empty rectangle, which
  // drawCardText() skips, rather than a negative one.
  parts.title = QRect(parts.dot.right() + 6, r.top(), std::max(0, right - parts.dot.right()), r.height() / 2);
  const QRect bottom(x, r.top() + r.height() / 2, std::max(0, right - x), r.height() / 2);
  // The note follows the line: 32 after it in the list, 4 in a tile.
  const int lineWidth = std::min(fm.horizontalAdvance(line), bottom.width());
  // A line too long for the row takes all of it; the note is then left out.
  parts.line = QRect(bottom.left(), bottom.top(), lineWidth, bottom.height());
  if (!rawNote.isEmpty()) {
    const int at = bottom.left() + lineWidth + (type == PeerUiType::list ? 32 : 4);
    if (at <= bottom.right()) parts.note = QRect(at, bottom.top(), bottom.right() + 1 - at, bottom.height());
  }
  return parts;
}

// One line of plain text, elided at the rectangle's width and clipped to it.
void drawCardText(QPainter* p, const QRect& at, int align, const QString& text) {
  // Covers the note that cardParts() left unset, and a line of no width.
  if (at.isEmpty()) return;
  const QString flat = oneLine(text);
  const QFontMetrics fm(p->font());
  // A text that fits is drawn whole (its rectangle may be just as wide).
  const QString shown = fm.horizontalAdvance(flat) <= at.width() ? flat : fm.elidedText(flat, Qt::ElideRight, at.width());
  p->save();
  // Intersects with the clip already on the painter instead of replacing it, so the text also
  // stays inside the area being repainted.
  p->setClipRect(at, Qt::IntersectClip);
  p->drawText(at, align | Qt::TextSingleLine, shown);
  p->restore();
}

// Paints one card from the model's roles plus the tab and address-book models. It holds references
// and reads them at each paint, so a change in card type, selection or tag colour shows as soon as
// something repaints the viewport; the delegate itself does not listen for changes.
class PeerCardDelegate final : public QStyledItemDelegate {
 public:
  PeerCardDelegate(const Observable<PeerUiType>& type, const PeerTabModel& tabs, const AbModel& ab, QObject* parent)
      : QStyledItemDelegate(parent), type_(type), tabs_(tabs), ab_(ab) {}

  // The first 25 tags as dots in the current book's colours, anchored at
  // the card's top right corner.
  void paintTags(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QStringList tags = index.data(PeerCardsModel::tagsRole).toStringList();
    // Without tags there is no colour to look up and nothing to draw.
    if (tags.isEmpty()) return;
    std::vector<QColor> colours;
    for (int i = 0; i < std::min<int>(static_cast<int>(tags.size()), kMaxTagDots); ++i)
      colours.push_back(QColor::fromRgba(ab_.getCurrentAbTagColor(tags[i])));
    const QRect r = option.rect.adjusted(6, 6, -6, -6);
    const bool grid = type_.get() == PeerUiType::grid;
    TagPainter painter(std::move(colours), grid ? 4 : 3);
    // The + 1 turns the inclusive right() into the card's true edge. For a 220-pixel grid card at
    // x 0 the anchor is 213 + 1 - 12 = 202.
    painter.paint(*p, grid ? QPointF(r.right() + 1 - 12, r.top() + 4) : QPointF(r.right() + 1 - 10, r.top() + 2));
  }

  // Draws either the selection box or the three-dot button in the rectangle that moreRect() also
  // gives to the event filter. The mode decides: in multi-selection mode the box is drawn and the
  // dots are skipped, matching the filter, which opens no menu from a press made in that mode.
  void paintMore(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect box = moreRectIn(option.rect, type_.get());
    const QColor red = QColor::fromRgba(0xFFD71920);
    if (tabs_.multiSelectionMode()) {
      const QString id = index.data(PeerCardsModel::idRole).toString();
      // The check box is 2 pixels smaller on each side than the button, which leaves room for the
      // red anchor frame around it.
      const QRect check = box.adjusted(2, 2, -2, -2);
      if (tabs_.isPeerSelected(id)) {
        p->setPen(Qt::NoPen);
        p->setBrush(red);
        p->drawRoundedRect(check, 3, 3);
        p->setPen(QPen(Qt::white, 2));
        p->drawPolyline(QPolygon({QPoint(check.left() + 3, check.center().y()),
                                  QPoint(check.center().x() - 1, check.bottom() - 4),
                                  QPoint(check.right() - 3, check.top() + 4)}));
      } else {
        p->setPen(QPen(option.palette.color(QPalette::Text), 1.5));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(check, 3, 3);
      }
      // The anchor of a Shift range while Shift is held.
      if (tabs_.shiftDown() && tabs_.lastId() == id) {
        p->setPen(QPen(red, 1));
        p->setBrush(Qt::NoBrush);
        p->drawRect(box);
      }
      return;
    }
    const bool hovered = option.state & QStyle::State_MouseOver;
    p->setPen(Qt::NoPen);
    p->setBrush(hovered ? QColor(0, 0, 0, 40) : QColor(0, 0, 0, 16));
    p->drawEllipse(box);
    p->setBrush(option.palette.color(QPalette::Text));
    // Three dots stacked vertically, at -4.5, 0 and +4.5 from the middle.
    for (int i = -1; i <= 1; ++i) p->drawEllipse(QPointF(box.center().x() + 0.5, box.center().y() + 0.5 + i * 4.5), 1.5, 1.5);
  }

  // Paints from back to front: frame, coloured head or box, texts, key, button, tags, and last the
  // hover outline, so that the coloured areas don't cover it. The outer save and restore pair
  // keeps the pens, brushes, fonts and render hint from leaking into the next card.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect.adjusted(6, 6, -6, -6);
    const QString title = index.data(PeerCardsModel::titleRole).toString();
    const QString line = index.data(PeerCardsModel::lineRole).toString();
    const QString note = index.data(PeerCardsModel::noteRole).toString();
    const QString platform = index.data(PeerCardsModel::platformRole).toString();
    const QColor colour = index.data(PeerCardsModel::platformColourRole).value<QColor>();
    const bool online = index.data(PeerCardsModel::onlineRole).toBool();
    const PeerUiType type = type_.get();
    // Must get the same line and note as the hit tests do, as the rectangles depend on both.
    const CardTextRects parts = cardParts(option.rect, type, option.font, line, note);
    const QColor text = option.palette.color(QPalette::Text);
    QPainterPath frame;
    // On pixel centres, so that the 1-pixel outline and hover frame are crisp.
    frame.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p->fillPath(frame, option.palette.color(QPalette::Base));
    p->setPen(
        QPen(option.state & QStyle::State_Selected ? QColor(0xD7, 0x19, 0x20) : QColor(0, 0, 0, 40), 1));
    p->drawPath(frame);
    QFont bold = option.font;
    bold.setBold(true);
    const QFontMetrics fm(option.font);
    p->setPen(Qt::NoPen);
    // Green for an online peer, orange for an offline one.
    p->setBrush(online ? QColor::fromRgba(0xFF4CAF50) : QColor::fromRgba(0xFFF5853B));
    p->drawEllipse(parts.dot);
    // Filled in by the branch for the card type, then used once below for the password key.
    QRect keyAt;
    if (type == PeerUiType::grid) {
      const QRect head(r.left(), r.top(), r.width(), r.height() - 40);
      QPainterPath headPath;
      headPath.addRoundedRect(head, 6, 6);
      p->fillPath(headPath, colour);
      // The picture centred in the head's upper half, above the lines.
      const int size = std::min(40, head.height() / 2 - 4);
      p->drawPixmap(QPoint(head.center().x() + 1 - size / 2, head.top() + (head.height() / 2 - size) / 2 + 2),
                    platformPicture(platform, size));
      keyAt = QRect(head.topLeft() + QPoint(6, 6), QSize(14, 14));
      p->setPen(text);
      p->setFont(bold);
      drawCardText(p, parts.title, Qt::AlignLeft | Qt::AlignVCenter, title);
      p->setFont(option.font);
      // The second line uses the text colour with reduced opacity, so it follows the palette and
      // lets the head's colour through.
      QColor dim = text;
      dim.setAlpha(170);
      p->setPen(dim);
      drawCardText(p, parts.line, Qt::AlignCenter, line);
      drawCardText(p, parts.note, Qt::AlignCenter, note);
    } else {
      // The picture box is a square as high as the row; cardParts() starts the texts 8 pixels to
      // its right.
      const QRect box(r.left(), r.top(), r.height(), r.height());
      QPainterPath boxPath;
      boxPath.addRoundedRect(box, 4, 4);
      p->fillPath(boxPath, colour);
      const int size = box.height() - 8;
      // QRect::center() rounds down for even sizes, so one pixel is added to each axis before half
      // the picture size is taken off.
      p->drawPixmap(box.center() + QPoint(1, 1) - QPoint(size / 2, size / 2), platformPicture(platform, size));
      keyAt = QRect(box.topLeft() + QPoint(1, 1), QSize(11, 11));
      p->setPen(text);
      drawCardText(p, parts.title, Qt::AlignLeft | Qt::AlignBottom, title);
      QColor dim = text;
      dim.setAlpha(150);
      p->setPen(dim);
      drawCardText(p, parts.line, Qt::AlignLeft | Qt::AlignTop, line);
      drawCardText(p, parts.note, Qt::AlignLeft | Qt::AlignTop, note);
    }
    // The cast needs the view's model to be the PeerCardsModel itself; putting a proxy model
    // between them would make it invalid. A null peer merely leaves out the key.
    if (PeerPtr peer = static_cast<const PeerCardsModel*>(index.model())->peerAt(index.row());
        peer && showsPasswordKey(tabs_.currentTab(), ab_.current().isPersonal(), *peer))
      paintKey(p, keyAt);
    paintMore(p, option, index);
    paintTags(p, option, index);
    // The hover frame over the card's outline.
    if (option.state & QStyle::State_MouseOver) {
      p->setPen(QPen(option.palette.color(QPalette::Highlight), 1));
      p->setBrush(Qt::NoBrush);
      p->drawPath(frame);
    }
    p->restore();
  }

  // A small white key: a ring and a shaft with one bit.
  static void paintKey(QPainter* p, const QRect& at) {
    // The key is drawn on a 7-unit grid, so it scales with its square. In the grid's 14-pixel
    // square a unit is 2 pixels: the ring is 6 across and the shaft runs from 6.4 to 13 on both
    // axes.
    const qreal u = at.width() / 7.0;
    p->setPen(QPen(Qt::white, std::max<qreal>(1.2, u)));
    p->setBrush(Qt::NoBrush);
    p->drawEllipse(QRectF(at.left() + u * 0.5, at.top() + u * 0.5, u * 3, u * 3));
    const QPointF from(at.left() + u * 3.2, at.top() + u * 3.2);
    const QPointF to(at.left() + u * 6.5, at.top() + u * 6.5);
    p->drawLine(from, to);
    p->drawLine(QPointF(at.left() + u * 5, at.top() + u * 5), QPointF(at.left() + u * 6, at.top() + u * 4));
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    QSize s = cardSize(type_.get());
    // Applies to list rows alone, whose cardSize() width is 0; they fill the width on offer but
    // are not made narrower than 300.
    if (s.width() == 0) s.setWidth(std::max(300, option.rect.width()));
    return s;
  }

 private:
  const Observable<PeerUiType>& type_;
  const PeerTabModel& tabs_;
  const AbModel& ab_;
};

}  // namespace

// --- PeerCardsModel -------------------------------------------------------

QString cardNote(PeerTabIndex tab, const Peer& peer) {
  // On the other three tabs the note is blanked here, so the model, the layout and the tooltips
  // treat such a card as having none.
  return tab == PeerTabIndex::ab || tab == PeerTabIndex::group ? peer.note : QString();
}

// The hash input is the id and platform alone, so renaming a peer or a change of its online state
// leaves its colour as it was.
QColor cardPlatformColour(const Peer& peer) { return str2color(peer.id + peer.platform, 127); }

QString cardTagsToolTip(const QString& tagsLabel, const QStringList& tags) {
  // An empty string means no tooltip, instead of a bare label. With tags "a" and "b" the text
  // below reads "Tags: a, b" for an English label.
  if (tags.isEmpty()) return {};
  // Rich text that shows the escaped text as written: Qt would otherwise
  // render markup in a tag, or show "&amp;" where it guesses plain text.
  return Qt::convertFromPlainText(tagsLabel + QStringLiteral(": ") + tags.join(QStringLiteral(", ")),
                                  Qt::WhiteSpaceNormal);
}

bool showsPasswordKey(int currentTab, bool personalBook, const Peer& peer) {
  // Needs all three at once: the address-book tab, a book that is not the personal one, and a
  // stored password.
  return currentTab == static_cast<int>(PeerTabIndex::ab) && !personalBook && !peer.password.isEmpty();
}

QString cardUserHostLine(const Peer& peer, bool hideUserName) {
  // Gives an empty line when the host name is empty too; the user name is not used as a fallback.
  if (hideUserName) return peer.hostname;
  // "@" only between two names: either alone when the other is empty.
  return peer.username.isEmpty() || peer.hostname.isEmpty() ? peer.username + peer.hostname
                                                            : peer.username + u'@' + peer.hostname;
}

namespace {
// A type of its own, so that the flag can be kept in the registry, which is looked up by type.
struct HideUserNameOnCards {
  bool hide = false;
};
}  // namespace

// Asks the bridge once per window context and keeps the answer in the registry, so a later change
// of the option is not seen by that context.
bool hideUserNameOnCards(WindowContext& ctx) {
  if (auto* kept = ctx.registry().tryFind<HideUserNameOnCards>(QString())) return kept->hide;
  const auto value = ctx.bridge().mainGetBuildinOption(QStringLiteral("hide-username-on-card"));
  auto kept = std::make_shared<HideUserNameOnCards>();
  // A failed read counts as "show the names", and that result is kept as well.
  kept->hide = value && value.value() == u"Y";
  return ctx.registry().put<HideUserNameOnCards>(QString(), std::move(kept)).hide;
}

// Replaces the whole list as a model reset. This makes persistent indexes invalid, which the
// long-press timer in PeersListView relies on to notice that its card is gone.
void PeerCardsModel::setPeers(PeerList peers) {
  beginResetModel();
  peers_ = std::move(peers);
  endResetModel();
}

void PeerCardsModel::refreshOnline() {
  // With no rows the last index would be row -1, which is not a valid range to report.
  if (peers_.empty()) return;
  // Names only the online role: the rows and their other texts stay, and the peers, held by
  // pointer, carry the new state themselves.
  Q_EMIT dataChanged(index(0), index(static_cast<int>(peers_.size()) - 1), {onlineRole});
}

PeerPtr PeerCardsModel::peerAt(int row) const {
  // Makes peerAt() usable with any row number; callers test for null instead of checking the
  // range.
  if (row < 0 || row >= static_cast<int>(peers_.size())) return nullptr;
  return peers_[static_cast<std::size_t>(row)];
}

int PeerCardsModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows exist under the invalid root index, and a card has no children.
  return parent.isValid() ? 0 : static_cast<int>(peers_.size());
}

QVariant PeerCardsModel::data(const QModelIndex& index, int role) const {
  const PeerPtr p = index.isValid() ? peerAt(index.row()) : nullptr;
  if (!p) return {};
  // The alias wins; without one the title is the formatted id, whereas idRole gives the id as
  // stored, which the selection checks compare.
  const QString title = p->alias.isEmpty() ? formatID(p->id) : p->alias;
  const QString line = cardUserHostLine(*p, hideUserName_);
  switch (role) {
    case Qt::DisplayRole:
    case titleRole:
      return title;
    case Qt::ToolTipRole:
      return cardTagsToolTip(tagsLabel_, p->tags);
    case tagsRole:
      return p->tags;
    case idRole:
      return p->id;
    case lineRole:
      return line;
    case platformRole:
      return p->platform;
    case onlineRole:
      return p->online;
    case aliasRole:
      return p->alias;
    case noteRole:
      return cardNote(tab_, *p);
    case platformColourRole:
      return cardPlatformColour(*p);
    default:
      return {};
  }
}

// --- PeersListView ----------------------------------------------------------

PeersListView::PeersListView(WindowContext& ctx, Peers& peers, PeerTabIndex tab, QWidget* parent,
                             PeerFilter filter)
    : QWidget(parent),
      ctx_(ctx),
      partTip_(std::make_unique<DelayedToolTip>(ctx, kPartToolTipMs)),
      tab_(tab),
      tabModel_(ctx.registry().find<FFI>(QString()).peerTabModel),
      cards_(std::make_unique<PeerCardsModel>(tab)) {
  setObjectName(QStringLiteral("peersView"));
  // The state combines the peers, the tab model and the filter into the list to show; refresh()
  // reads it and the destructor stops it.
  state_ = std::make_unique<PeersViewState>(ctx, peers, tabModel_, tab, std::move(filter));
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("peerCards"));
  list_->setModel(cards_.get());
  list_->setItemDelegate(
      new PeerCardDelegate(peerCardUiType(ctx), tabModel_, ctx.registry().find<FFI>(QString()).abModel, list_));
  cards_->setTagsLabel(translate(ctx, QStringLiteral("Tags")));
  cards_->setHideUserName(hideUserNameOnCards(ctx));
  // Lets the list measure one card and reuse the size, which holds because sizeHint() doesn't look
  // at the peer.
  list_->setUniformItemSizes(true);
  // Qt's own selection is off because the selected peers live in the tab model, which the delegate
  // reads through isPeerSelected().
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // Without tracking, move events arrive only while a button is down, and the delayed tooltips on
  // the card lines would not start on hover.
  list_->setMouseTracking(true);
  list_->setFrameShape(QFrame::NoFrame);
  // A scrolling view receives its mouse events on the viewport, so a filter on the list itself
  // would miss them.
  list_->viewport()->installEventFilter(this);
  empty_ = new QLabel(this);
  empty_->setObjectName(QStringLiteral("emptyTip"));
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  layout->addWidget(empty_);
  // The list's own double-click report (the viewport's filter takes real
  // double clicks first).
  QObject::connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    if (tabModel_.multiSelectionMode()) return;
    if (PeerPtr peer = cards_->peerAt(index.row()))
      spawn(ctx_.tasks(), "connectInPeerTab", connectInPeerTab(ctx_, peer, tab_));
  });
  // New peers or another card type need a full refresh(), while a change in the tab model needs
  // just a repaint, as it moves no card.
  sub_ = state_->listen([this] { refresh(); });
  typeSub_ = peerCardUiType(ctx).listen([this] { refresh(); });
  selectionSub_ = tabModel_.listen([this] { list_->viewport()->update(); });
  refresh();
}

// In viewport coordinates, like the mouse positions in eventFilter(), and computed by the function
// that paints the button, so the clickable area is the visible one.
QRect PeersListView::moreRect(int row) const {
  return moreRectIn(list_->visualRect(cards_->index(row)), peerCardUiType(ctx_).get());
}

CardTextRects PeersListView::textRects(int row) const {
  const QModelIndex index = cards_->index(row);
  return cardParts(list_->visualRect(index), peerCardUiType(ctx_).get(), list_->font(),
                   index.data(PeerCardsModel::lineRole).toString(), index.data(PeerCardsModel::noteRole).toString());
}

// Names the part under the pointer by its tooltip text; an empty result means no such part, and
// eventFilter() then lets the card's tag tooltip through.
QString PeersListView::partToolTipAt(const QPoint& pos) const {
  const QModelIndex index = list_->indexAt(pos);
  if (!index.isValid()) return {};
  const QString line = index.data(PeerCardsModel::lineRole).toString();
  const QString note = index.data(PeerCardsModel::noteRole).toString();
  const CardTextRects parts =
      cardParts(list_->visualRect(index), peerCardUiType(ctx_).get(), list_->font(), line, note);
  // The dot's tooltip answers a few pixels around it.
  if (parts.dot.adjusted(-3, -3, 3, 3).contains(pos))
    return translate(ctx_, index.data(PeerCardsModel::onlineRole).toBool() ? QStringLiteral("Online")
                                                                           : QStringLiteral("Offline"));
  if (parts.line.contains(pos)) return line;
  if (parts.note.contains(pos)) return note;
  return {};
}

void PeersListView::clicked(const QModelIndex& index) {
  // What selecting means in the current mode is left to the tab model; a row that no longer has a
  // peer is ignored.
  if (PeerPtr peer = cards_->peerAt(index.row())) tabModel_.select(peer);
}

// Returning true keeps an event from the list, false passes it on. A press only records what was
// begun, in menuAt_ or as a long-press timer, and the release completes it; both are members
// because the two arrive as separate events.
bool PeersListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_->viewport()) return QWidget::eventFilter(watched, event);
  const auto type = event->type();
  // The card lines and the online dot show their tooltips after a second
  // of the window's timers; elsewhere the card's own tooltip (its tags).
  if (type == QEvent::ToolTip)
    return !partToolTipAt(static_cast<QHelpEvent*>(event)->pos()).isEmpty();
  if (type == QEvent::MouseMove) {
    auto* move = static_cast<QMouseEvent*>(event);
    // Called on each move, also with an empty text when the pointer is on none of the parts, so
    // the tooltip follows the pointer from part to part.
    partTip_->hoverAt(list_->viewport(), move->globalPosition().toPoint(), partToolTipAt(move->position().toPoint()));
  } else if (type == QEvent::Leave || type == QEvent::MouseButtonPress) {
    partTip_->leave();
  }
  if (type == QEvent::MouseMove && longPress_ != 0) {
    const QPoint moved = static_cast<QMouseEvent*>(event)->position().toPoint() - pressAt_;
    // A small tremble of the hand is allowed; movement beyond Qt's drag distance means the press
    // is no longer a hold.
    if (moved.manhattanLength() > QApplication::startDragDistance()) cancelLongPress();
    return false;
  }
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
    return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint pos = mouse->position().toPoint();
  const QModelIndex index = list_->indexAt(pos);
  const bool multi = tabModel_.multiSelectionMode();
  if (type == QEvent::MouseButtonRelease) {
    // Stops the timer before anything else, so a hold can't fire after the button is up.
    cancelLongPress();
    // The long press has already selected the card. Swallowing its release, and clearing the flag
    // in the same step, prevents a second selection by clicked() below.
    if (std::exchange(longPressed_, false)) return true;
    // Opens the menu only if the release is on a "more" button as well; sliding off before letting
    // go drops it. The position is taken out first, so it can't serve a later release.
    if (menuAt_) {
      const QPoint at = *menuAt_;
      menuAt_.reset();
      PeerPtr peer = index.isValid() ? cards_->peerAt(index.row()) : nullptr;
      if (peer && moreRect(index.row()).contains(pos)) {
        showPeerMenu(ctx_, peer, tab_, at).then([](bridge::Outcome<void>) {});
      }
      return true;
    }
    if (index.isValid() && mouse->button() == Qt::LeftButton) clicked(index);
    return multi || mouse->button() != Qt::LeftButton;
  }
  // Off the cards, only a left button outside multi-selection mode reaches the list.
  if (!index.isValid()) return multi || mouse->button() != Qt::LeftButton;
  if (type == QEvent::MouseButtonDblClick) {
    // In multi-selection mode the second click of a double click selects
    // too; otherwise a double click connects.
    if (mouse->button() != Qt::LeftButton) return true;
    if (multi) {
      clicked(index);
    } else if (PeerPtr peer = cards_->peerAt(index.row())) {
      spawn(ctx_.tasks(), "connectInPeerTab", connectInPeerTab(ctx_, peer, tab_));
    }
    return true;
  }
  // A press on "more", with any button, places the menu at the pointer;
  // a secondary press elsewhere on the card does nothing.
  if (!multi && moreRect(index.row()).contains(pos)) {
    // Global coordinates, since the menu is placed on the screen; the menu itself waits for the
    // release.
    menuAt_ = mouse->globalPosition().toPoint();
    return true;
  }
  if (multi && mouse->button() == Qt::LeftButton) {
    cancelLongPress();
    pressAt_ = pos;
    // Five hundred milliseconds can pass before this is used. A persistent index turns invalid if
    // the peers are replaced meanwhile, so the callback does nothing instead of selecting
    // whichever peer now has that row.
    const QPersistentModelIndex held(index);
    longPress_ = ctx_.timers().singleShot(kLongPressMs, [this, held] {
      // Cleared first, because the timer has fired and cancelLongPress() must not cancel its old
      // id.
      longPress_ = 0;
      if (!held.isValid()) return;
      longPressed_ = true;
      clicked(held);
    });
  }
  return multi || mouse->button() != Qt::LeftButton;
}

void PeersListView::cancelLongPress() {
  // An id of 0 stands for no pending timer, so this may be called at any time and more than once.
  if (longPress_ != 0) ctx_.timers().cancel(longPress_);
  longPress_ = 0;
}

PeersListView::~PeersListView() {
  // The timer's callback captures this view, so it must not outlive it.
  cancelLongPress();
  state_->stop();
}

void PeersListView::refresh() {
  // Applies the card type and the peers together, and runs for a change in either. The constructor
  // calls it once after subscribing, so the view starts out filled.
  const PeerUiType type = peerCardUiType(ctx_).get();
  list_->setViewMode(type == PeerUiType::list ? QListView::ListMode : QListView::IconMode);
  list_->setFlow(type == PeerUiType::list ? QListView::TopToBottom : QListView::LeftToRight);
  list_->setWrapping(type != PeerUiType::list);
  list_->setResizeMode(QListView::Adjust);
  // Icon mode would otherwise let the user drag cards about; static movement keeps them in the
  // model's order.
  list_->setMovement(QListView::Static);
  const QSize size = cardSize(type);
  // An empty size turns the list's grid off, and the delegate's sizeHint() then sizes the rows;
  // tiles and grid cards get fixed cells.
  list_->setGridSize(size.width() == 0 ? QSize() : size);
  cards_->setPeers(state_->shown());
  // Lay the cards out now rather than on the list's next timer tick, so a
  // layout change shows at once.
  list_->doItemsLayout();
  const bool empty = state_->shown().empty();
  // The two tests differ: shown() can have no cards while isEmpty() is false. The tip is for the
  // case where both say empty; otherwise neither the list nor the tip is visible.
  if (empty && state_->isEmpty()) {
    // The favourites' empty tip stands under a sad face.
    const QString tip = translate(ctx_, state_->emptyTip());
    // Compares the untranslated key, so the face appears in any language.
    empty_->setText(state_->emptyTip() == u"empty_favorite_tip" ? QStringLiteral("\u2639\n") + tip : tip);
  }
  list_->setVisible(!empty);
  empty_->setVisible(empty && state_->isEmpty());
}

// --- PeerTabPage -------------------------------------------------------------

PeerTabPage::PeerTabPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), model_(ctx.registry().find<FFI>(QString()).peerTabModel) {
  setObjectName(QStringLiteral("peerTabPage"));
  FFI& ffi = ctx.registry().find<FFI>(QString());
  // Must come before the views are built, as each one reads the card type in its constructor.
  loadPeerCardUiType(ctx);
  bar_ = new QTabBar(this);
  bar_->setObjectName(QStringLiteral("peerTabBar"));
  bar_->setMovable(true);
  bar_->setDrawBase(false);
  bar_->setExpanding(false);
  bar_->setIconSize(QSize(kPeerTabIconSize, kPeerTabIconSize));
  {
    // The current tab underlined in its icon's colour; another under the
    // pointer on a rounded background.
    const TabbarTheme theme = tabbarTheme(ctx);
    // The hover colour is written out as rgba() because QColor::name() gives no alpha and would
    // make the background opaque. The inner string fills its own four places before the outer one
    // takes it as %2.
    bar_->setStyleSheet(QStringLiteral("QTabBar::tab { border: none; border-bottom: 2px solid transparent;"
                                       " padding: 4px 6px; margin: 0 2px; background: transparent; }"
                                       "QTabBar::tab:selected { border-bottom-color: %1; }"
                                       "QTabBar::tab:hover:!selected { background: %2; border-radius: 6px; }")
                            .arg(theme.selectedIconColor.name(), QStringLiteral("rgba(%1, %2, %3, %4)")
                                                                    .arg(theme.hoverColor.red())
                                                                    .arg(theme.hoverColor.green())
                                                                    .arg(theme.hoverColor.blue())
                                                                    .arg(theme.hoverColor.alpha())));
  }
  select_ = new QToolButton(this);
  select_->setObjectName(QStringLiteral("selectButton"));
  select_->setText(QStringLiteral("\u2611"));
  select_->setAutoRaise(true);
  select_->setToolTip(translate(ctx, QStringLiteral("Select")).toHtmlEscaped());
  {
    auto hidden = ctx.bridge().mainGetLocalOption(QStringLiteral("hideAbTagsPanel"));
    // A failed read counts as "not hidden". The flag is set before the toggle button exists, which
    // then takes its first checked state from it.
    hideAbTagsPanel(ctx).set(hidden && hidden.value() == u"Y");
  }
  topBar_ = new QWidget(this);
  topBar_->setObjectName(QStringLiteral("peerTopBar"));
  bar_->setParent(topBar_);
  select_->setParent(topBar_);
  search_ = new PeerSearchBar(ctx, topBar_);
  // The Refresh buttons pull the address books or the device groups again.
  abRefresh_ = new RefreshWidget(ctx, [&ffi] { ffi.abModel.pullAb(ForcePullAb::listAndCurrent).then([](bridge::Outcome<void>) {}); },
                                 abLoading_, topBar_);
  abRefresh_->setObjectName(QStringLiteral("abRefresh"));
  groupRefresh_ = new RefreshWidget(ctx, [&ffi] { ffi.groupModel.pull(true).then([](bridge::Outcome<void>) {}); },
                                    ffi.groupModel.groupLoading, topBar_);
  groupRefresh_->setObjectName(QStringLiteral("groupRefresh"));
  viewType_ = new PeerViewDropdown(ctx, topBar_);
  sort_ = new PeerSortDropdown(ctx, topBar_);
  toggleTags_ = new QToolButton(topBar_);
  toggleTags_->setObjectName(QStringLiteral("toggleTags"));
  toggleTags_->setText(QStringLiteral("\u2317"));
  toggleTags_->setAutoRaise(true);
  toggleTags_->setCheckable(true);
  toggleTags_->setToolTip(translate(ctx, QStringLiteral("Toggle Tags")).toHtmlEscaped());
  // Uses clicked rather than toggled: setChecked() in the listener below doesn't emit clicked, so
  // following the flag can't start another toggle.
  QObject::connect(toggleTags_, &QToolButton::clicked, this, [this] { toggleTags(); });
  tagsPaneSub_ = hideAbTagsPanel(ctx).listen([this] { toggleTags_->setChecked(!hideAbTagsPanel(ctx_).get()); });
  toggleTags_->setChecked(!hideAbTagsPanel(ctx).get());
  // A new current book brings its own loading flag, so the page has to attach itself again.
  abNameSub_ = ffi.abModel.currentName.listen([this] { followAbLoading(); });
  followAbLoading();
  auto* top = new QHBoxLayout(topBar_);
  top->setContentsMargins(8, 4, 8, 4);
  top->setSpacing(2);
  top->addWidget(bar_, 1);
  for (QWidget* w : {search_, abRefresh_, groupRefresh_, static_cast<QWidget*>(select_), viewType_, sort_,
                     static_cast<QWidget*>(toggleTags_)})
    top->addWidget(w);
  selectionBar_ = new MultiSelectionBar(ctx, this);
  stack_ = new QStackedLayout();
  // A view's place in this array must be its tab's number, since currentView() and rebuild() index
  // views_ and content_ with the model's current tab.
  views_[0] = new PeersListView(ctx, ffi.recentPeersModel, PeerTabIndex::recent, this);
  views_[1] = new PeersListView(ctx, ffi.favoritePeersModel, PeerTabIndex::fav, this);
  views_[2] = new PeersListView(ctx, ffi.lanPeersModel, PeerTabIndex::lan, this);
  views_[3] = new PeersListView(ctx, ffi.abModel.peersModel(), PeerTabIndex::ab, this,
                                addressBookPeerFilter(ffi.abModel));
  // The group tab filters through an index of the users and groups, rebuilt
  // when the group model's users or groups change, so no peer scans them.
  auto groupIndex = std::make_shared<GroupPeerIndex>(ffi.groupModel);
  views_[4] = new PeersListView(ctx, ffi.groupModel.peersModel(), PeerTabIndex::group, this,
                                [groupIndex](const Peer& peer) { return groupIndex->accept(peer); });
  // The address-book and device-group tabs show their views inside the
  // window's panels; a panel that gives nothing leaves the view alone.
  PeerTabPanels& panels = peerTabPanels(ctx);
  // Each tab starts with its bare view as content, and a panel that wraps the view takes its place
  // below. views_ keeps the lists themselves either way.
  for (int tab = 0; tab < kPeerTabCount; ++tab) content_[tab] = views_[tab];
  if (QWidget* w = panels.addressBook(views_[3])) content_[3] = w;
  if (QWidget* w = panels.myGroup(views_[4])) content_[4] = w;
  // Stands in the stack for the case that no tab is visible. It also takes the right click for the
  // tabs menu then, as there is no tab left on the bar to click.
  other_ = new QWidget(this);
  other_->setObjectName(QStringLiteral("panelPlaceholder"));
  for (auto* w : content_) stack_->addWidget(w);
  stack_->addWidget(other_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(topBar_);
  column->addWidget(selectionBar_);
  column->addLayout(stack_, 1);

  {
    auto fixed = isOptionFixed(ctx, QStringLiteral("peer-tab-visible"));
    // A failed query counts as not fixed, which leaves the switches in the tabs menu usable.
    visibleFixed_ = fixed && fixed.value();
  }
  bar_->installEventFilter(this);
  other_->installEventFilter(this);
  // This signal comes from the user's clicks alone, unlike currentChanged, so setCurrentIndex() in
  // rebuild() doesn't select or store a tab. A click beside the tabs arrives as position -1 and is
  // ignored.
  QObject::connect(bar_, &QTabBar::tabBarClicked, this, [this](int position) {
    if (rebuilding_ || position < 0 || position >= static_cast<int>(barTabs_.size())) return;
    auto fixed = isOptionFixed(ctx_, QStringLiteral("peer-tab-index"));
    if (fixed && fixed.value()) return;
    // Bar positions and tab numbers differ once tabs are hidden or reordered; barTabs_ translates
    // from one to the other.
    const int tab = barTabs_[static_cast<std::size_t>(position)];
    // The tab changes at once, without waiting for the option to be stored; if storing fails, the
    // failure is logged and the tab stays selected.
    handleTabSelection(tab);
    ctx_.bridge()
        .setLocalUiOption(QStringLiteral("peer-tab-index"), QString::number(tab))
        .then([](bridge::Outcome<void> r) {
          if (!r) ZLOG_DEBUG(kPeerTabLog, "set_local_ui_option: {}", r.error().toString().toStdString());
        });
  });
  // Qt reports the drop position counting the dragged tab removed; the
  // model counts it in its old place.
  QObject::connect(bar_, &QTabBar::tabMoved, this, [this](int from, int to) {
    if (rebuilding_) return;
    // Dragging the first of four tabs behind the third is reported as 0 to 2 and passed on as 0 to
    // 3. A move to the left, such as 3 to 1, is passed on unchanged.
    model_.reorder(from, to > from ? to + 1 : to);
  });
  QObject::connect(select_, &QToolButton::clicked, this, [this] { model_.setMultiSelectionMode(true); });
  sub_ = model_.listen([this] { rebuild(); });
  // The first fill; from here on the model's notices trigger it.
  rebuild();
}

PeerTabPage::~PeerTabPage() = default;

bool PeerTabPage::eventFilter(QObject* watched, QEvent* event) {
  // The placeholder answers only while the bar has no tabs, which keeps a way to show them again
  // after the last one was hidden.
  if ((watched == bar_ || (watched == other_ && barTabs_.empty())) && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      openVisibleTabsMenu(mouse->globalPosition().toPoint());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PeerTabPage::openVisibleTabsMenu(QPoint globalPos) {
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  // One shared flag for all the switches: when the visibility option is fixed, the menu still
  // lists the tabs but they can't be switched.
  auto enabled = std::make_shared<Observable<bool>>(!visibleFixed_);
  PeerTabModel* model = &model_;
  for (int tab : model_.tabOrder()) {
    // Disabled tabs are left out, whereas hidden ones are listed with their switch off, so that
    // they can be turned on again.
    if (!model_.isEnabled()[static_cast<std::size_t>(tab)]) continue;
    auto current = std::make_shared<Observable<bool>>(model_.isVisible()[static_cast<std::size_t>(tab)]);
    entries.push_back(std::make_shared<MenuEntrySwitchSync>(
        [model, tab](bool on) {
          // Works on the model, not the page: the model's notice makes rebuild() update the bar.
          model->setTabVisible(tab, on);
          return bridge::Future<void>::ready({});
        },
        current, model_.tabTooltip(tab), false, enabled, QMargins(12, 0, 12, 0)));
  }
  // An empty rectangle at the pointer is the anchor, so the menu opens there and not beside a
  // widget.
  showMenu(ctx_, buildMenuItems(ctx_, entries, MenuConfig{}), QRect(globalPos, QSize(0, 0)))
      .then([](bridge::Outcome<void>) {});
}

void PeerTabPage::followAbLoading() {
  FFI& ffi = ctx_.registry().find<FFI>(QString());
  Observable<bool>& loading = ffi.abModel.current().abLoading;
  // Takes over the present value first, as the newly current book may already be loading, and then
  // follows its changes. The new subscription takes the old one's place, so the page holds one at
  // a time.
  abLoading_.set(loading.get());
  abLoadingSub_ = loading.listen([this, &loading] { abLoading_.set(loading.get()); });
}

void PeerTabPage::toggleTags() {
  const bool hidden = hideAbTagsPanel(ctx_).get();
  // "Y" when the pane was shown; when it was hidden, "N" in a custom client
  // and "" otherwise. The flag turns once the option is stored.
  const QString value = !hidden ? QStringLiteral("Y") : ctx_.isCustomClient() ? QStringLiteral("N") : QString();
  WindowContext* c = &ctx_;
  ctx_.bridge().mainSetLocalOption(QStringLiteral("hideAbTagsPanel"), value).then(this, [c](bridge::Outcome<void> r) {
    if (!r) {
      ZLOG_DEBUG(kPeerTabLog, "main_set_local_option: {}", r.error().toString().toStdString());
      return;
    }
    Observable<bool>& flag = hideAbTagsPanel(*c);
    // Setting the flag calls the listener from the constructor, which updates the button's checked
    // state.
    flag.set(!flag.get());
  });
}

void PeerTabPage::handleTabSelection(int index) {
  if (index < 0 || index >= kPeerTabCount) return;
  // Empties the cached peers of the tab being left before the switch, so that the new tab doesn't
  // start with them; rebuild() shows the select button according to this cache. Clicking the
  // current tab again keeps the cache.
  if (index != model_.currentTab()) model_.setCurrentTabCachedPeers({});
  model_.setCurrentTab(index);
}

PeersListView* PeerTabPage::currentView() const {
  const int tab = model_.currentTab();
  // Returns the list itself even where a panel wraps it, and null when the model's number is out
  // of range, so callers must check.
  return tab >= 0 && tab < kPeerTabCount ? views_[tab] : nullptr;
}

void PeerTabPage::rebuild() {
  // Changing the bar can make it emit signals of its own; while this is set, the click and move
  // handlers ignore them and don't write back to the model.
  rebuilding_ = true;
  const TabbarTheme theme = tabbarTheme(ctx_);
  // The existing tabs are reused by position: surplus ones go from the end, missing ones are
  // added, and each is then given its icon, name and number again. Going from five tabs to three
  // removes positions 4 and 3 and rewrites 0 to 2.
  barTabs_ = model_.visibleEnabledOrderedIndexs();
  while (bar_->count() > static_cast<int>(barTabs_.size())) bar_->removeTab(bar_->count() - 1);
  for (std::size_t i = 0; i < barTabs_.size(); ++i) {
    const int tab = barTabs_[i];
    const int pos = static_cast<int>(i);
    if (pos >= bar_->count()) bar_->addTab(QString());
    // An icon alone; the tab's name is its tooltip and accessible name.
    bar_->setTabIcon(pos, peerTabIcon(tab, kPeerTabIconSize,
                                  tab == model_.currentTab() ? theme.selectedIconColor : theme.unSelectedIconColor));
    bar_->setAccessibleTabName(pos, model_.tabTooltip(tab));
    // Escaped because a tooltip may be read as rich text; the accessible name above is plain and
    // stays as it is.
    bar_->setTabToolTip(pos, model_.tabTooltip(tab).toHtmlEscaped());
    bar_->setTabData(pos, tab);
    if (tab == model_.currentTab()) bar_->setCurrentIndex(pos);
  }
  const int current = model_.currentTab();
  // The current tab can be absent from the bar. That is logged, and the stack falls back to the
  // first content instead of indexing with a number that isn't on the bar.
  const bool onBar = std::find(barTabs_.begin(), barTabs_.end(), current) != barTabs_.end();
  if (!barTabs_.empty() && !onBar)
    ZLOG_DEBUG(kPeerTabLog, "should not happen! currentTab not in visibleIndexs");
  if (barTabs_.empty()) {
    stack_->setCurrentWidget(other_);
  } else {
    stack_->setCurrentWidget(content_[onBar && current >= 0 && current < kPeerTabCount ? current : 0]);
  }
  // With no cached peers on the current tab there is nothing to select, so the button is hidden.
  select_->setVisible(!model_.currentTabCachedPeers().empty());
  abRefresh_->setVisible(current == static_cast<int>(PeerTabIndex::ab));
  groupRefresh_->setVisible(current == static_cast<int>(PeerTabIndex::group));
  // The recent tab is the one without a choice of sort order.
  sort_->setVisible(current != static_cast<int>(PeerTabIndex::recent));
  toggleTags_->setVisible(current == static_cast<int>(PeerTabIndex::ab));
  // In multi-selection mode the selection bar replaces the whole top bar.
  topBar_->setVisible(!model_.multiSelectionMode());
  selectionBar_->setVisible(model_.multiSelectionMode());
  // Cleared last, after the final change to the widgets; a return added above must clear it too,
  // or the bar would stop reacting to clicks and drags.
  rebuilding_ = false;
}

}  // namespace ui
