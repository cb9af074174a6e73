/* The peer of the window benchmark: a bare WebKitGTK window with WebKit's own settings, the
 * program's size, showing a one-line page. It prints when its window is mapped and when the page
 * has loaded, in milliseconds from the start of its process as the kernel counts it (the same
 * clock as the program's start-up trace), then stays open until it is told to end. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static long since_start_ms(void) {
  FILE* f = fopen("/proc/self/stat", "r");
  char line[1024];
  if (f == NULL) return -1;
  size_t n = fread(line, 1, sizeof line - 1, f);
  fclose(f);
  line[n] = '\0';
  char* p = strrchr(line, ')');
  if (p == NULL) return -1;
  /* The 22nd field, starttime; the state (3rd) follows the name. */
  unsigned long long ticks = 0;
  int field = 2;
  for (char* tok = strtok(p + 1, " "); tok != NULL; tok = strtok(NULL, " ")) {
    if (++field == 22) {
      ticks = strtoull(tok, NULL, 10);
      break;
    }
  }
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  double up = now.tv_sec + now.tv_nsec / 1e9;
  double started = (double)ticks / (double)sysconf(_SC_CLK_TCK);
  return (long)((up - started) * 1000.0);
}

static void step(const char* name) {
  printf("%s %ld\n", name, since_start_ms());
  fflush(stdout);
}

static gboolean on_map(GtkWidget* w, GdkEvent* e, gpointer data) {
  (void)w;
  (void)e;
  gboolean* seen = data;
  if (!*seen) step("mapped");
  *seen = TRUE;
  return FALSE;
}

static void on_load(WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
  (void)v;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) step("loaded");
}

static gboolean on_signal(gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(data));
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 920);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gboolean mapped = FALSE;
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), &mapped);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGTERM, on_signal, window);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Hello from a bare window.</p>", NULL);
  gtk_main();
  return 0;
}
