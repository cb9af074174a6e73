// Test support: what the update window shows, read from its widgets. Call on the thread that runs
// the window's main context.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace tessaron::updater::testing {

// The open update window's visible labels, notes, buttons and progress.
struct DialogView {
  GtkWidget* window = nullptr;  // none when no update window is open
  std::vector<std::string> labels;
  std::string notes;
  struct Button {
    std::string label;
    bool sensitive;
    GtkWidget* widget;
  };
  std::vector<Button> buttons;
  bool progressShown = false;
  double fraction = -1;

  GtkWidget* button(const std::string& label) const;
  std::vector<std::string> buttonLabels() const;
};

// The top-level window titled "Tessaron update", read; an empty view when there is none.
DialogView LookAtUpdateWindow();

}  // namespace tessaron::updater::testing
