#pragma once
// The About tab: asks the core for the version, build date, fingerprint and
// ID, then shows one card with the build's paragraphs (untranslated), the
// four values, the links "Privacy Statement" and "Website" and the credit
// band. Empty until the four values came, and when one of them failed.

#include <QString>
#include <QWidget>

#include "ui/models/desktop_setting_page/account_printer_about.hpp"

namespace ui {

class WindowContext;

namespace settings {

class About final : public QWidget {
 public:
  // `website`: the address "Website" opens (the build's by default); empty
  // shows no link.
  About(WindowContext& ctx, QString website, QWidget* parent = nullptr);
  explicit About(WindowContext& ctx, QWidget* parent = nullptr);

  // True once the card is shown.
  bool loaded() const { return card_ != nullptr; }
  QWidget* card() const { return card_; }
  // What the links do.
  void openPrivacyStatement();
  void openWebsite();
  // Shows the card with the four values.
  void showValues(const AboutValues& values);

 private:
  WindowContext& ctx_;
  QString website_;
  QWidget* card_ = nullptr;
};

}  // namespace settings
}  // namespace ui
