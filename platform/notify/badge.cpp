// The count's badge: the 32 x 32 disc, the window icon that carries it, and the badge state.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstring>

#include "core/format.h"
#include "platform/notify/notify.h"

namespace tessaron::notify {

namespace {

constexpr int kBadge = 32;
constexpr uint32_t kDisc = 0xFFD34341;
constexpr uint32_t kGlyph = 0xFFFFFFFF;

// Rows top first, three cells each, "1" filled.
struct Glyph {
  char c;
  std::array<const char*, 5> rows;
};
constexpr Glyph kGlyphs[] = {
    {'0', {"111", "101", "101", "101", "111"}}, {'1', {"010", "110", "010", "010", "111"}},
    {'2', {"111", "001", "111", "100", "111"}}, {'3', {"111", "001", "111", "001", "111"}},
    {'4', {"101", "101", "111", "001", "001"}}, {'5', {"111", "100", "111", "001", "111"}},
    {'6', {"111", "100", "111", "101", "111"}}, {'7', {"111", "001", "010", "010", "010"}},
    {'8', {"111", "101", "111", "101", "111"}}, {'9', {"111", "101", "111", "001", "111"}},
    {'+', {"000", "010", "111", "010", "000"}},
};

const Glyph* glyphFor(char c) {
  for (const auto& g : kGlyphs) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

struct PixbufRef {
  GdkPixbuf* p = nullptr;
  ~PixbufRef() {
    if (p != nullptr) g_object_unref(p);
  }
};

// The embedded icon, decoded once.
GdkPixbuf* baseIcon() {
  static GdkPixbuf* const icon = [] {
    std::string_view png = EmbeddedIcon();
    GInputStream* in = g_memory_input_stream_new_from_data(png.data(), png.size(), nullptr);
    GdkPixbuf* p = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    g_object_unref(in);
    return p;
  }();
  return icon;
}

}  // namespace

std::string BadgeLabel(int64_t count) {
  if (count <= 0) return "";
  if (count >= 100) return "99+";
  return std::to_string(count);
}

std::vector<uint32_t> BadgePixels(std::string_view label) {
  std::vector<uint32_t> px(kBadge * kBadge, 0);
  for (int y = 0; y < kBadge; ++y) {
    for (int x = 0; x < kBadge; ++x) {
      int dx = 2 * x - 31, dy = 2 * y - 31;
      if (dx * dx + dy * dy <= 961) px[y * kBadge + x] = kDisc;
    }
  }
  const int n = static_cast<int>(label.size());
  if (n < 1 || n > 3) return px;
  const int x0 = (34 - 8 * n) / 2;
  for (int i = 0; i < n; ++i) {
    const Glyph* g = glyphFor(label[i]);
    if (g == nullptr) continue;
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 3; ++c) {
        if (g->rows[r][c] != '1') continue;
        const int bx = x0 + 8 * i + 2 * c, by = 11 + 2 * r;
        for (int yy = by; yy < by + 2; ++yy) {
          for (int xx = bx; xx < bx + 2; ++xx) px[yy * kBadge + xx] = kGlyph;
        }
      }
    }
  }
  return px;
}

core::Result<void*> NewBadgeIcon(std::string_view label) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kBadge, kBadge);
  if (p == nullptr) return core::Error::New("create badge color bitmap");
  const int stride = gdk_pixbuf_get_rowstride(p);
  guchar* bytes = gdk_pixbuf_get_pixels(p);
  const auto px = BadgePixels(label);
  for (int y = 0; y < kBadge; ++y) {
    for (int x = 0; x < kBadge; ++x) {
      const uint32_t v = px[y * kBadge + x];
      guchar* o = bytes + y * stride + x * 4;
      o[0] = static_cast<guchar>(v >> 16);
      o[1] = static_cast<guchar>(v >> 8);
      o[2] = static_cast<guchar>(v);
      o[3] = static_cast<guchar>(v >> 24);
    }
  }
  return static_cast<void*>(p);
}

core::Result<std::string> BadgedWindowIcon(std::string_view label, int size) {
  if (size < kBadge || size > 1024) return core::Errorf("notify: icon size %d out of range", size);
  GdkPixbuf* base = baseIcon();
  if (base == nullptr) return core::Error::New("create taskbar badge icon");
  PixbufRef icon{gdk_pixbuf_scale_simple(base, size, size, GDK_INTERP_BILINEAR)};
  if (icon.p == nullptr || gdk_pixbuf_get_n_channels(icon.p) != 4) {
    return core::Error::New("create taskbar badge icon");
  }
  if (!label.empty()) {
    auto badge = NewBadgeIcon(label);
    if (!badge.ok()) return badge.error();
    PixbufRef b{static_cast<GdkPixbuf*>(*badge)};
    // Half the icon's width, in its bottom right corner.
    const int side = size / 2;
    const int at = size - side;
    const double scale = static_cast<double>(side) / kBadge;
    gdk_pixbuf_composite(b.p, icon.p, at, at, side, side, at, at, scale, scale, GDK_INTERP_NEAREST,
                         255);
  }
  const int stride = gdk_pixbuf_get_rowstride(icon.p);
  const guchar* bytes = gdk_pixbuf_read_pixels(icon.p);
  std::string rgba;
  rgba.reserve(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    rgba.append(reinterpret_cast<const char*>(bytes + y * stride), static_cast<size_t>(size) * 4);
  }
  return rgba;
}

// ---- Badge state --------------------------------------------------------------------------------

Badge::Badge(BadgeSinks sinks, int icon_size) : sinks_(std::move(sinks)), icon_size_(icon_size) {}

int64_t Badge::count() const {
  core::MutexLock lock(mu_);
  return count_;
}

core::Error Badge::Apply(int64_t count) {
  core::MutexLock lock(mu_);
  count_ = count;
  return set(count);
}

core::Error Badge::Restore() {
  core::MutexLock lock(mu_);
  // A restart of the window manager may have dropped the window's icon: set it again.
  icon_set_ = false;
  return set(count_);
}

core::Error Badge::set(int64_t count) {
  // The dock's count needs no window, so it goes out first; the window's icon may then fail.
  core::Error launcher_err;
  if (sinks_.launcher) launcher_err = sinks_.launcher(count < 0 ? 0 : count);
  const std::string label = BadgeLabel(count);
  if (sinks_.window_icon && !(icon_set_ && label == last_label_)) {
    auto icon = BadgedWindowIcon(label, icon_size_);
    if (!icon.ok()) return icon.error();
    if (auto err = sinks_.window_icon(*icon, icon_size_)) return err;
    icon_set_ = true;
    last_label_ = label;
  }
  return launcher_err;
}

}  // namespace tessaron::notify
