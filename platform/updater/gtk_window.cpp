/*
 * Shows the update window with GTK for callers on any thread. Each method of GtkUpdateWindow
 * copies its arguments into a function and passes it to onUi, which runs it on the main context,
 * where the widgets are touched. There build makes the window when none is open, and the click and
 * destroy handlers turn the user's choice into one of the offer's actions. The flags in Widgets
 * decide what closing means: dismissing an offer, aborting an install, or nothing. Every queued
 * function holds its own reference to Widgets, so it can run after the window object is gone.
 */
#include "platform/updater/gtk_window.h"

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <string>

namespace tessaron::updater {
namespace {

// Runs fn at once when the calling thread owns the default main context, otherwise queues it for
// the thread that runs that context. Callers must not count on the widgets having changed when
// this returns. The heap copy is deleted by the destroy notify after its one run.
void onUi(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The widgets live on the interface thread only; the state is shared with the window object,
// which may go first.
struct Widgets {
  // Null while no window is open. The other widget pointers belong to this window and mean
  // something only while it is set.
  GtkWidget* window = nullptr;
  GtkWidget* title = nullptr;
  GtkWidget* notes = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* message = nullptr;
  GtkWidget* install = nullptr;
  GtkWidget* later = nullptr;
  UpdateWindow::Actions actions;
  std::string link;
  bool answered = false;    // an action ran for the current offer
  bool installing = false;  // Install was pressed and the install has not ended
  bool programmatic = false;
};

// Lets one action through for each offer: after "Open download page" the destroy handler comes
// here a second time and stops at the flag. Before any offer the actions are empty, so closing an
// up-to-date window calls nothing.
void answer(const std::shared_ptr<Widgets>& w, bool install) {
  if (w->answered) return;
  w->answered = true;
  auto fn = install ? w->actions.install : w->actions.dismissed;
  if (fn) fn();
}

void build(const std::shared_ptr<Widgets>& w) {
  if (w->window != nullptr) return;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), "Tessaron update");
  gtk_window_set_default_size(GTK_WINDOW(w->window), 480, 360);
  gtk_container_set_border_width(GTK_CONTAINER(w->window), 16);
  // The library knows nothing of the program's window to place it over; the screen's centre is
  // where it is seen, not a corner over the program.
  gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  w->title = gtk_label_new("Checking for updates…");
  gtk_label_set_xalign(GTK_LABEL(w->title), 0);
  PangoAttrList* heading = pango_attr_list_new();
  pango_attr_list_insert(heading, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  pango_attr_list_insert(heading, pango_attr_scale_new(1.2));
  gtk_label_set_attributes(GTK_LABEL(w->title), heading);
  pango_attr_list_unref(heading);
  gtk_label_set_line_wrap(GTK_LABEL(w->title), TRUE);
  w->notes = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(w->notes), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(w->notes), GTK_WRAP_WORD_CHAR);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), w->notes);
  gtk_widget_set_vexpand(scroll, TRUE);
  w->progress = gtk_progress_bar_new();
  w->message = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(w->message), 0);
  gtk_label_set_line_wrap(GTK_LABEL(w->message), TRUE);
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  w->later = gtk_button_new_with_label("Not now");
  w->install = gtk_button_new_with_label("Install");
  gtk_container_add(GTK_CONTAINER(buttons), w->later);
  gtk_container_add(GTK_CONTAINER(buttons), w->install);
  gtk_box_pack_start(GTK_BOX(box), w->title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), w->progress, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w->message, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  // One heap reference serves all three handlers and is deleted with the destroy handler's
  // closure. Only that connection has a delete function, since a second one would free it twice.
  auto* holder = new std::shared_ptr<Widgets>(w);
  g_signal_connect_data(w->install, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                          auto& sw = *static_cast<std::shared_ptr<Widgets>*>(data);
                          if (!sw->link.empty()) {
                            // No installable copy: the button opens the download page, and the
                            // offer is over.
                            gtk_show_uri_on_window(GTK_WINDOW(sw->window), sw->link.c_str(),
                                                   GDK_CURRENT_TIME, nullptr);
                            answer(sw, false);
                            gtk_widget_destroy(sw->window);
                            return;
                          }
                          gtk_widget_set_sensitive(sw->install, FALSE);
                          gtk_widget_set_sensitive(sw->later, FALSE);
                          gtk_widget_show(sw->progress);
                          // Set before the action runs: if the action leads to showFailure at once
                          // on this thread, the reset there must come last. From here on closing
                          // the window aborts instead of dismissing.
                          sw->installing = true;
                          answer(sw, true);
                        }),
                        holder, nullptr, GConnectFlags(0));
  g_signal_connect_data(w->later, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                          auto& sw = *static_cast<std::shared_ptr<Widgets>*>(data);
                          // The answer is left to the destroy handler, so this button and the
                          // window's own close do the same.
                          gtk_widget_destroy(sw->window);
                        }),
                        holder, nullptr, GConnectFlags(0));
  g_signal_connect_data(
      w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto& sw = *static_cast<std::shared_ptr<Widgets>*>(data);
        // Cleared first, so that build can make a new window and a later close() or showProgress
        // finds none.
        sw->window = nullptr;
        // Closing by the user is a cancel, of the offer or of the download under way; a close
        // the updater asked for is not.
        if (sw->programmatic) return;
        if (sw->installing && sw->actions.abort) {
          sw->installing = false;
          sw->actions.abort();
          return;
        }
        answer(sw, false);
      }),
      holder, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Widgets>*>(data); },
      GConnectFlags(0));
  gtk_widget_show_all(w->window);
  // Has to follow show_all, which would show the bar again.
  gtk_widget_hide(w->progress);
}

class GtkUpdateWindow : public UpdateWindow {
 public:
  GtkUpdateWindow() : w_(std::make_shared<Widgets>()) {}
  ~GtkUpdateWindow() override { close(); }

  void showUpdate(const AppcastItem& item, bool installable, Actions actions) override {
    auto w = w_;
    // The item is copied because the caller's reference may be gone by the time this runs; mutable
    // lets the actions be moved out of the capture.
    onUi([w, item, installable, actions = std::move(actions)]() mutable {
      build(w);
      w->actions = std::move(actions);
      w->answered = false;
      // The click handler takes a non-empty link as the order to open the page, so an installable
      // offer must leave it empty. With neither an install nor a link the button is greyed out
      // below.
      w->link = installable ? "" : (item.link.empty() ? std::string() : item.link);
      std::string title = "Tessaron " + item.version + " is available.";
      gtk_label_set_text(GTK_LABEL(w->title), title.c_str());
      // Notes are shown as text, never as markup.
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w->notes)),
                               item.notes.c_str(), static_cast<gint>(item.notes.size()));
      gtk_button_set_label(GTK_BUTTON(w->install), installable ? "Install" : "Open download page");
      gtk_widget_set_sensitive(w->install, installable || !w->link.empty());
      gtk_label_set_text(GTK_LABEL(w->message),
                         installable ? ""
                                     : "This copy of Tessaron can't update itself. Download the "
                                       "new version from the download page.");
      // Enter installs: the one choice this window is for.
      gtk_widget_set_can_default(w->install, TRUE);
      gtk_widget_grab_default(w->install);
      gtk_widget_grab_focus(w->install);
      gtk_window_present(GTK_WINDOW(w->window));
    });
  }

  void showUpToDate(const std::string& version) override {
    auto w = w_;
    onUi([w, version] {
      build(w);
      std::string text = "Tessaron " + version + " is up to date.";
      gtk_label_set_text(GTK_LABEL(w->title), text.c_str());
      gtk_widget_hide(w->install);
      gtk_button_set_label(GTK_BUTTON(w->later), "Close");
    });
  }

  void showProgress(uint64_t received, uint64_t total) override {
    auto w = w_;
    onUi([w, received, total] {
      // No window is built here, so a late report can't reopen one the user closed. A total of 0
      // would divide by zero.
      if (w->window == nullptr || total == 0) return;
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->progress),
                                    static_cast<double>(received) / static_cast<double>(total));
    });
  }

  void showFailure(const std::string& sentence) override {
    auto w = w_;
    onUi([w, sentence] {
      build(w);
      gtk_widget_hide(w->progress);
      gtk_widget_hide(w->install);
      // The install click greyed this button out; it has to work again as the way to close the
      // failure.
      gtk_widget_set_sensitive(w->later, TRUE);
      gtk_button_set_label(GTK_BUTTON(w->later), "Close");
      gtk_label_set_text(GTK_LABEL(w->message), sentence.c_str());
      // The offer has ended with the failure; closing the window now is no cancel.
      w->answered = true;
      w->installing = false;
    });
  }

  void close() override {
    auto w = w_;
    onUi([w] {
      if (w->window == nullptr) return;
      // The destroy handler runs inside gtk_widget_destroy, so the flag covers it and is down
      // again for the next window.
      w->programmatic = true;
      gtk_widget_destroy(w->window);
      w->programmatic = false;
    });
  }

 private:
  std::shared_ptr<Widgets> w_;
};

}  // namespace

std::unique_ptr<UpdateWindow> makeGtkUpdateWindow() { return std::make_unique<GtkUpdateWindow>(); }

}  // namespace tessaron::updater
