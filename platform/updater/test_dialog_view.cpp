/*
 * Finds the update window among the program's top-level windows by its title and walks its widget
 * tree into a plain snapshot. The view doesn't follow later changes, and its widget pointers are
 * borrowed, so tests look again after each step.
 */
#include "platform/updater/test_dialog_view.h"

namespace tessaron::updater::testing {
namespace {

void read(GtkWidget* w, DialogView* v) {
  // A hidden container hides its children as well, so the whole branch is skipped.
  if (!gtk_widget_get_visible(w)) return;
  if (GTK_IS_BUTTON(w)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(w));
    v->buttons.push_back({label != nullptr ? label : "", gtk_widget_get_sensitive(w) != 0, w});
    // A button is a container with its caption inside; returning here keeps the caption out of the
    // labels.
    return;
  }
  if (GTK_IS_LABEL(w)) {
    const char* text = gtk_label_get_text(GTK_LABEL(w));
    if (text != nullptr && *text != '\0') v->labels.emplace_back(text);
  } else if (GTK_IS_TEXT_VIEW(w)) {
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(b, &start, &end);
    gchar* text = gtk_text_buffer_get_text(b, &start, &end, FALSE);
    v->notes = text;
    // The buffer hands out a copy that the caller must free.
    g_free(text);
  } else if (GTK_IS_PROGRESS_BAR(w)) {
    v->progressShown = true;
    v->fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w));
  }
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c != nullptr; c = c->next) read(GTK_WIDGET(c->data), v);
    g_list_free(children);
  }
}

}  // namespace

GtkWidget* DialogView::button(const std::string& label) const {
  for (const Button& b : buttons) {
    if (b.label == label) return b.widget;
  }
  return nullptr;
}

std::vector<std::string> DialogView::buttonLabels() const {
  std::vector<std::string> out;
  for (const Button& b : buttons) out.push_back(b.label);
  return out;
}

DialogView LookAtUpdateWindow() {
  DialogView v;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(t->data));
    if (title != nullptr && std::string(title) == "Tessaron update") {
      v.window = GTK_WIDGET(t->data);
      read(v.window, &v);
    }
  }
  // Frees the list only; GTK owns the windows.
  g_list_free(tops);
  return v;
}

}  // namespace tessaron::updater::testing
