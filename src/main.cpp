// Entry point of Corvane EEG: everything happens in run_app.
#include "gui/app.h"

int main(int argc, char** argv) {
  return corvane::run_app(argc, argv);
}
