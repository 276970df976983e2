/*
 * Decodes PNG bytes with a gdk-pixbuf loader scaled to size by size, then copies the result into a
 * packed RGBA buffer. Each failure frees the error and the loader and returns the GError message
 * or a fallback text.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "manifest/config.hpp"

namespace tavu::manifest {

Result<app::RgbaImage> decode_icon(std::string_view png, int size) {
  // A size of zero or below falls back to 32.
  if (size <= 0) size = 32;
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  if (!loader) {
    std::string m = err ? err->message : "no PNG loader";
    if (err) g_error_free(err);
    return fail(m);
  }
  gdk_pixbuf_loader_set_size(loader, size, size);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    &err) &&
            gdk_pixbuf_loader_close(loader, &err);
  if (!ok) {
    std::string m = err ? err->message : "the icon could not be decoded";
    if (err) g_error_free(err);
    g_object_unref(loader);
    return fail(m);
  }
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  // The loader owns pb, and add_alpha gives a new four-channel pixbuf, so an RGB icon also comes
  // out as RGBA, with no colour made transparent.
  GdkPixbuf* rgba = pb ? gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0) : nullptr;
  g_object_unref(loader);
  if (!rgba) return fail("the icon could not be converted to RGBA");
  app::RgbaImage img;
  img.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  img.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  // Rows may be padded past width times 4, so each row is copied on its own: a width of 32 copies
  // 128 bytes per row.
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  img.rgba.resize(size_t(img.width) * img.height * 4);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    std::memcpy(img.rgba.data() + size_t(y) * img.width * 4, px + size_t(y) * stride,
                size_t(img.width) * 4);
  }
  g_object_unref(rgba);
  return img;
}

}  // namespace tavu::manifest
