// A test base for the real window: builds the application once per test process (offscreen) and
// answers every message box and question through the dialog seam, keeping what it was asked.
// Questions are declined unless a test sets accept_questions.
#pragma once

#include <gtest/gtest.h>

#include <QString>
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
  static void SetUpTestSuite() {
    static bool built = false;
    if (!built) build_app();
    built = true;
  }

  void SetUp() override {
    set_message_handler([this](MessageKind kind, const QString& title, const QString& text) {
      messages.push_back({kind, title, text});
    });
    set_question_handler([this](const QString& title, const QString&) {
      questions.push_back(title);
      return accept_questions;
    });
  }

  void TearDown() override {
    set_message_handler({});
    set_question_handler({});
  }

  std::vector<Message> messages;
  std::vector<QString> questions;
  bool accept_questions = false;
};

}  // namespace corvane::test_support
