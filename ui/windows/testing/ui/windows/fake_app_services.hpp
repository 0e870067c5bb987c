#pragma once
// Recording fakes of the host's URL launcher and file picker. The launcher
// answers true, false or throws, as scripted; the picker keeps each request
// until the test answers it.

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

#include "app/host_services.hpp"

namespace ui::test {

class FakeUrlLauncher final : public app::UrlLauncher {
 public:
  enum class Answer { yes, no, fail };
  bool openUrl(const QString& url) override {
    opened.push_back(url);
    if (answer == Answer::fail) throw std::runtime_error("launcher failed");
    return answer == Answer::yes;
  }
  Answer answer = Answer::yes;
  QStringList opened;
};

class FakeFilePicker final : public app::FilePicker {
 public:
  struct Request {
    QString kind;  // "save" or "folder"
    QString title;
    QString suggestedName;  // the start folder of a folder request
    Picked done;
    QStringList extensions{};
  };
  void saveFile(const QString& title, const QString& suggestedName, Picked done) override {
    requests.push_back({QStringLiteral("save"), title, suggestedName, std::move(done)});
  }
  void saveFileOfTypes(const QString& title, const QString& suggestedName, const QStringList& extensions,
                       Picked done) override {
    requests.push_back({QStringLiteral("save"), title, suggestedName, std::move(done), extensions});
  }
  void pickFolder(const QString& title, const QString& startFolder, Picked done) override {
    requests.push_back({QStringLiteral("folder"), title, startFolder, std::move(done)});
  }
  // Answers the oldest open request.
  void answer(std::optional<QString> path) {
    Request r = std::move(requests.front());
    requests.erase(requests.begin());
    if (r.done) r.done(std::move(path));
  }
  std::vector<Request> requests;
};

}  // namespace ui::test
