#pragma once
// The server settings dialog: the ID, relay and API servers and the key,
// with the import and export buttons of its title row. Nothing is stored
// until "OK" passes the checks or an import succeeds.

#include <QWidget>

#include <functional>
#include <memory>

class QToolButton;

namespace ui {

class OverlayDialogManager;
class WindowContext;
struct ServerConfig;

namespace settings {
class ServerSettingsForm;
}

// Reads the stored server options, then opens the dialog on `manager`
// (which lives as long as the window, as the window-global one does);
// `rebuild` runs after a successful "OK".
void showServerSettings(OverlayDialogManager& manager, std::function<void()> rebuild = {});
void showServerSettingsWithValue(const ServerConfig& config, OverlayDialogManager& manager,
                                 std::function<void()> rebuild = {});

// The two grey icon buttons of the title row: import from the clipboard
// ("serverConfigImport") and export to it ("serverConfigExport").
class ServerConfigImportExportButtons final : public QWidget {
 public:
  ServerConfigImportExportButtons(WindowContext& ctx, std::shared_ptr<settings::ServerSettingsForm> form,
                                  QWidget* parent = nullptr);
  QToolButton* importButton() const { return import_; }
  QToolButton* exportButton() const { return export_; }

 private:
  QToolButton* import_;
  QToolButton* export_;
};

}  // namespace ui
