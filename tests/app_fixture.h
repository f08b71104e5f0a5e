// A test base for the real window: builds the application once per test process (offscreen) and
// answers every message box and question through the dialog seam, keeping what it was asked.
// Questions are declined unless a test sets accept_questions.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <thread>
#include <vector>

#include "gui/app.h"
#include "gui/dialogs.h"

namespace corvane::test_support {

struct Message {
  MessageKind kind;
  QString title;
  QString text;
};

class AppTest : public ::testing::Test {
 protected:
  // Runs the event loop until `done` holds or `bound` has passed; true when it held.
  template <typename Done>
  static bool run_until(Done done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  static void SetUpTestSuite() {
    static bool built = false;
    if (!built) build_app();
    built = true;
  }

  void SetUp() override {
    set_message_handler([this](MessageKind kind, const QString& title, const QString& text) {
      messages.push_back({kind, title, text});
    });
    set_question_handler([this](const QString& title, const QString& text) {
      questions.push_back(title);
      question_texts.push_back(text);
      return accept_questions;
    });
  }

  void TearDown() override {
    set_message_handler({});
    set_question_handler({});
  }

  std::vector<Message> messages;
  std::vector<QString> questions;
  std::vector<QString> question_texts;
  bool accept_questions = false;
};

}  // namespace corvane::test_support
