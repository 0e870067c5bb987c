#include "ui/windows/peer_tab_page.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/connection_status.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/peers_view_state.hpp"
#include "ui/windows/connect_action.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPeerTabLog{"ui::windows"};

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

QColor platformColour(const QString& platform) {
  const QString p = platform.toLower();
  if (p == u"windows") return QColor(0x3F, 0x7F, 0xD9);
  if (p == u"android") return QColor(0x4C, 0xAF, 0x50);
  if (p == u"linux") return QColor(0xE0, 0x8A, 0x2E);
  if (p == u"mac os" || p == u"macos") return QColor(0x8E, 0x8E, 0x93);
  return QColor(0x9E, 0x9E, 0xB0);
}

// A card: in the grid a coloured head with the platform and the user and
// host line, the title and online dot below; tiles and list rows put the
// dot, the title and the line on one or two rows. Text is painted as plain
// text, whatever it holds.
class PeerCardDelegate final : public QStyledItemDelegate {
 public:
  PeerCardDelegate(const Observable<PeerUiType>& type, QObject* parent)
      : QStyledItemDelegate(parent), type_(type) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect.adjusted(6, 6, -6, -6);
    const QString title = index.data(PeerCardsModel::titleRole).toString();
    const QString line = index.data(PeerCardsModel::lineRole).toString();
    const QString platform = index.data(PeerCardsModel::platformRole).toString();
    const bool online = index.data(PeerCardsModel::onlineRole).toBool();
    const QColor text = option.palette.color(QPalette::Text);
    QPainterPath frame;
    frame.addRoundedRect(r, 6, 6);
    p->fillPath(frame, option.palette.color(QPalette::Base));
    p->setPen(
        QPen(option.state & QStyle::State_Selected ? QColor(0xD7, 0x19, 0x20) : QColor(0, 0, 0, 40), 1));
    p->drawPath(frame);
    QFont bold = option.font;
    bold.setBold(true);
    const auto dot = [&](QPoint at) {
      p->setPen(Qt::NoPen);
      p->setBrush(online ? QColor::fromRgba(kStatusReady) : QColor(0xB0, 0xB0, 0xB0));
      p->drawEllipse(QRect(at, QSize(8, 8)));
    };
    if (type_.get() == PeerUiType::grid) {
      const QRect head(r.left(), r.top(), r.width(), r.height() - 40);
      QPainterPath headPath;
      headPath.addRoundedRect(head, 6, 6);
      p->fillPath(headPath, platformColour(platform));
      p->setPen(Qt::white);
      QFont big = bold;
      big.setPointSize(bold.pointSize() + 4);
      p->setFont(big);
      const QRect platformRect = head.adjusted(8, 8, -8, -head.height() / 2);
      p->drawText(platformRect, Qt::AlignCenter,
                  QFontMetrics(big).elidedText(platform, Qt::ElideRight, platformRect.width()));
      p->setFont(option.font);
      const QRect lineRect = head.adjusted(8, head.height() / 2, -8, -8);
      p->drawText(lineRect, Qt::AlignCenter,
                  QFontMetrics(option.font).elidedText(line, Qt::ElideRight, lineRect.width()));
      dot(QPoint(r.left() + 10, r.bottom() - 24));
      p->setPen(text);
      p->setFont(bold);
      const QRect titleRect(r.left() + 24, r.bottom() - 36, r.width() - 32, 32);
      p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                  QFontMetrics(bold).elidedText(title, Qt::ElideRight, titleRect.width()));
    } else {
      const QRect band(r.left(), r.top(), 8, r.height());
      p->fillRect(band, platformColour(platform));
      dot(QPoint(r.left() + 16, r.center().y() - 4));
      p->setPen(text);
      p->setFont(bold);
      const int x = r.left() + 30;
      if (type_.get() == PeerUiType::tile) {
        const QRect top(x, r.top(), r.width() - 36, r.height() / 2);
        p->drawText(top, Qt::AlignLeft | Qt::AlignBottom,
                    QFontMetrics(bold).elidedText(title, Qt::ElideRight, top.width()));
        p->setFont(option.font);
        const QRect bottom(x, r.top() + r.height() / 2, r.width() - 36, r.height() / 2);
        p->drawText(bottom, Qt::AlignLeft | Qt::AlignTop,
                    QFontMetrics(option.font).elidedText(line, Qt::ElideRight, bottom.width()));
      } else {
        const int half = (r.width() - 36) / 2;
        p->drawText(QRect(x, r.top(), half, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(bold).elidedText(title, Qt::ElideRight, half));
        p->setFont(option.font);
        p->drawText(QRect(x + half, r.top(), half, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(option.font).elidedText(line, Qt::ElideRight, half));
      }
    }
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    QSize s = cardSize(type_.get());
    if (s.width() == 0) s.setWidth(std::max(300, option.rect.width()));
    return s;
  }

 private:
  const Observable<PeerUiType>& type_;
};

}  // namespace

// --- PeerCardsModel -------------------------------------------------------

void PeerCardsModel::setPeers(PeerList peers) {
  beginResetModel();
  peers_ = std::move(peers);
  endResetModel();
}

void PeerCardsModel::refreshOnline() {
  if (peers_.empty()) return;
  Q_EMIT dataChanged(index(0), index(static_cast<int>(peers_.size()) - 1), {onlineRole});
}

PeerPtr PeerCardsModel::peerAt(int row) const {
  if (row < 0 || row >= static_cast<int>(peers_.size())) return nullptr;
  return peers_[static_cast<std::size_t>(row)];
}

int PeerCardsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(peers_.size());
}

QVariant PeerCardsModel::data(const QModelIndex& index, int role) const {
  const PeerPtr p = index.isValid() ? peerAt(index.row()) : nullptr;
  if (!p) return {};
  const QString title = p->alias.isEmpty() ? formatID(p->id) : p->alias;
  const QString line = p->hostname.isEmpty() ? p->username : p->username + u'@' + p->hostname;
  switch (role) {
    case Qt::DisplayRole:
    case titleRole:
      return title;
    case Qt::ToolTipRole:
      // Escaped: a tooltip would render markup.
      return (title + u'\n' + line).toHtmlEscaped();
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
    default:
      return {};
  }
}

// --- PeersListView ----------------------------------------------------------

PeersListView::PeersListView(WindowContext& ctx, Peers& peers, PeerTabIndex tab, QWidget* parent)
    : QWidget(parent), ctx_(ctx), cards_(std::make_unique<PeerCardsModel>()) {
  setObjectName(QStringLiteral("peersView"));
  FFI& ffi = ctx.registry().find<FFI>(QString());
  state_ = std::make_unique<PeersViewState>(ctx, peers, ffi.peerTabModel, tab);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("peerCards"));
  list_->setModel(cards_.get());
  list_->setItemDelegate(new PeerCardDelegate(peerCardUiType(ctx), list_));
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFrameShape(QFrame::NoFrame);
  empty_ = new QLabel(this);
  empty_->setObjectName(QStringLiteral("emptyTip"));
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  layout->addWidget(empty_);
  WindowContext* c = &ctx;
  QObject::connect(list_, &QListView::doubleClicked, this, [c, this](const QModelIndex& index) {
    PeerPtr peer = cards_->peerAt(index.row());
    SessionOpener* opener = sessionOpener(*c);
    if (!peer || opener == nullptr) return;
    ui::connect(*c, *opener, peer->id, {}, this).then([](bridge::Outcome<void> r) {
      if (!r) ZLOG_DEBUG(kPeerTabLog, "connect: {}", r.error().toString().toStdString());
    });
  });
  sub_ = state_->listen([this] { refresh(); });
  typeSub_ = peerCardUiType(ctx).listen([this] { refresh(); });
  refresh();
}

PeersListView::~PeersListView() { state_->stop(); }

void PeersListView::refresh() {
  const PeerUiType type = peerCardUiType(ctx_).get();
  list_->setViewMode(type == PeerUiType::list ? QListView::ListMode : QListView::IconMode);
  list_->setFlow(type == PeerUiType::list ? QListView::TopToBottom : QListView::LeftToRight);
  list_->setWrapping(type != PeerUiType::list);
  list_->setResizeMode(QListView::Adjust);
  list_->setMovement(QListView::Static);
  const QSize size = cardSize(type);
  list_->setGridSize(size.width() == 0 ? QSize() : size);
  cards_->setPeers(state_->shown());
  const bool empty = state_->shown().empty();
  if (empty && state_->isEmpty()) {
    // The favourites' empty tip stands under a sad face.
    const QString tip = translate(ctx_, state_->emptyTip());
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
  loadPeerCardUiType(ctx);
  bar_ = new QTabBar(this);
  bar_->setObjectName(QStringLiteral("peerTabBar"));
  bar_->setMovable(true);
  bar_->setDrawBase(false);
  bar_->setExpanding(false);
  select_ = new QToolButton(this);
  select_->setObjectName(QStringLiteral("selectButton"));
  select_->setText(QStringLiteral("\u2611"));
  select_->setAutoRaise(true);
  select_->setToolTip(translate(ctx, QStringLiteral("Select")));
  auto* top = new QHBoxLayout();
  top->setContentsMargins(8, 4, 8, 4);
  top->addWidget(bar_, 1);
  top->addWidget(select_);
  stack_ = new QStackedLayout();
  views_[0] = new PeersListView(ctx, ffi.recentPeersModel, PeerTabIndex::recent, this);
  views_[1] = new PeersListView(ctx, ffi.favoritePeersModel, PeerTabIndex::fav, this);
  views_[2] = new PeersListView(ctx, ffi.lanPeersModel, PeerTabIndex::lan, this);
  other_ = new QWidget(this);
  other_->setObjectName(QStringLiteral("panelPlaceholder"));
  for (auto* v : views_) stack_->addWidget(v);
  stack_->addWidget(other_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addLayout(top);
  column->addLayout(stack_, 1);

  QObject::connect(bar_, &QTabBar::tabBarClicked, this, [this](int position) {
    if (rebuilding_ || position < 0 || position >= static_cast<int>(barTabs_.size())) return;
    auto fixed = isOptionFixed(ctx_, QStringLiteral("peer-tab-index"));
    if (fixed && fixed.value()) return;
    const int tab = barTabs_[static_cast<std::size_t>(position)];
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
    model_.reorder(from, to > from ? to + 1 : to);
  });
  QObject::connect(select_, &QToolButton::clicked, this, [this] { model_.setMultiSelectionMode(true); });
  sub_ = model_.listen([this] { rebuild(); });
  rebuild();
}

PeerTabPage::~PeerTabPage() = default;

void PeerTabPage::handleTabSelection(int index) {
  if (index < 0 || index >= kPeerTabCount) return;
  if (index != model_.currentTab()) model_.setCurrentTabCachedPeers({});
  model_.setCurrentTab(index);
}

PeersListView* PeerTabPage::currentView() const {
  const int tab = model_.currentTab();
  return tab >= 0 && tab < 3 ? views_[tab] : nullptr;
}

void PeerTabPage::rebuild() {
  rebuilding_ = true;
  barTabs_ = model_.visibleEnabledOrderedIndexs();
  while (bar_->count() > static_cast<int>(barTabs_.size())) bar_->removeTab(bar_->count() - 1);
  for (std::size_t i = 0; i < barTabs_.size(); ++i) {
    const int tab = barTabs_[i];
    const int pos = static_cast<int>(i);
    if (pos >= bar_->count()) bar_->addTab(QString());
    bar_->setTabText(pos, model_.tabTooltip(tab));
    bar_->setTabToolTip(pos, model_.tabTooltip(tab).toHtmlEscaped());
    bar_->setTabData(pos, tab);
    if (tab == model_.currentTab()) bar_->setCurrentIndex(pos);
  }
  const int current = model_.currentTab();
  const bool onBar = std::find(barTabs_.begin(), barTabs_.end(), current) != barTabs_.end();
  if (!barTabs_.empty() && !onBar)
    ZLOG_DEBUG(kPeerTabLog, "should not happen! currentTab not in visibleIndexs");
  if (barTabs_.empty()) {
    stack_->setCurrentWidget(other_);
  } else if (!onBar || current < 3) {
    stack_->setCurrentWidget(views_[onBar ? current : 0]);
  } else {
    stack_->setCurrentWidget(other_);
  }
  select_->setVisible(!model_.currentTabCachedPeers().empty());
  rebuilding_ = false;
}

}  // namespace ui
