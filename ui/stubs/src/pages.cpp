#include "ui/stubs/pages.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "ui/core/window_context.hpp"
#include "ui/models/peer_id.hpp"

namespace ui {

HomePage::HomePage(WindowContext& ctx, ConnectFn onConnect, QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(std::make_shared<IDTextEditingController>()) {
  setObjectName(QStringLiteral("homePage"));
  auto* layout = new QVBoxLayout(this);
  auto* name = new QLabel(ctx.appName(), this);
  name->setObjectName(QStringLiteral("appName"));
  name->setTextFormat(Qt::PlainText);
  deviceId_ = new QLabel(this);
  deviceId_->setObjectName(QStringLiteral("deviceId"));
  deviceId_->setTextFormat(Qt::PlainText);
  auto* row = new QHBoxLayout();
  idField_ = new QLineEdit(this);
  idField_->setObjectName(QStringLiteral("idField"));
  auto* connectButton = new QPushButton(QStringLiteral("Connect"), this);
  connectButton->setObjectName(QStringLiteral("connectButton"));
  row->addWidget(idField_);
  row->addWidget(connectButton);
  layout->addWidget(name);
  layout->addWidget(deviceId_);
  layout->addLayout(row);
  layout->addStretch();
  ctx.registry().put<IDTextEditingController>(QString(), controller_);
  QObject::connect(idField_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { controller_->setText(text); });
  QObject::connect(connectButton, &QPushButton::clicked, this, [this, onConnect = std::move(onConnect)] {
    if (onConnect) onConnect(controller_->id());
  });
}

HomePage::~HomePage() { ctx_.registry().remove<IDTextEditingController>(QString()); }

void HomePage::setDeviceId(const QString& id) { deviceId_->setText(formatID(id)); }

SessionTabPage::SessionTabPage(int windowType, const Json& params, QWidget* parent)
    : QWidget(parent), windowType_(windowType) {
  setObjectName(QStringLiteral("sessionTabPage"));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QLabel(this);
  tabs_->setObjectName(QStringLiteral("peerTabs"));
  tabs_->setTextFormat(Qt::PlainText);
  layout->addWidget(tabs_);
  layout->addStretch();
  if (auto id = jsonText(params, "id")) addTab(QString::fromStdString(*id));
}

void SessionTabPage::addTab(const QString& peerId) {
  peers_.append(peerId);
  refresh();
}

void SessionTabPage::clear() {
  peers_.clear();
  refresh();
}

void SessionTabPage::refresh() { tabs_->setText(peers_.join(u'\n')); }

QWidget* emptyPage(const QString& objectName, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(objectName);
  return page;
}

}  // namespace ui
