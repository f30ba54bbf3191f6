// The dialog seam answered by the test: every file dialog takes the next
// queued answer (none left: cancelled), every message box is recorded.
// Header-only: the suites on real widgets and the open benchmark include it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/modal_layer.h"

class RecordingDialogs : public DialogProvider {
 public:
  struct Request {
    std::string title, filter, initial_file;
  };
  std::deque<std::optional<std::string>> answers;
  std::vector<Request> requests;
  std::vector<std::string> titles;
  std::vector<std::string> messages;
  std::vector<MsgIcon> icons;
  // The window each message box belonged to.
  std::vector<QWidget*> message_owners;
  // Runs while a file dialog is up, before it returns its answer.
  std::function<void()> while_open;
  // The save dialog: its requests, and the answers it gives in turn (none
  // left: cancelled).
  struct SaveRequest {
    std::string title, filter, initial_file;
    QWidget* owner;
  };
  std::vector<SaveRequest> save_requests;
  std::deque<std::optional<std::string>> save_answers;

  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& initial_file) override {
    requests.push_back({title, filter, initial_file});
    if (while_open) while_open();
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
  std::optional<std::string> SaveFile(const std::string& title, const std::string& filter,
                                      const std::string& initial_file, QWidget* owner) override {
    save_requests.push_back({title, filter, initial_file, owner});
    if (while_open) while_open();
    if (save_answers.empty()) return std::nullopt;
    std::optional<std::string> answer = std::move(save_answers.front());
    save_answers.pop_front();
    return answer;
  }
  void ShowMessage(const std::string& title, const std::string& text, MsgIcon icon) override {
    titles.push_back(title);
    messages.push_back(text);
    icons.push_back(icon);
    message_owners.push_back(ModalOwner());
  }
};
