/*
 * Drives one Tk photo image from C++. Most operations are Tcl commands addressed to the name Tk
 * returned at creation, while put_rgba() hands whole pixel blocks to Tk's C photo interface. That
 * name is the only link to the image and is looked up again on each use, so put_rgba() reports an
 * image deleted elsewhere as a TclError.
 */
#include "gui/tk_photo.hpp"

#include <tcl.h>
#include <tk.h>

#include <array>

#include "gui/tk_app.hpp"

namespace zuv {

TkPhoto::TkPhoto(TkApp& app, int width, int height) : app_(&app) {
  name_ = app_->call({"image", "create", "photo", "-width", width, "-height", height}).str();
}

TkPhoto::~TkPhoto() {
  try {
    app_->call({"image", "delete", name_});
  } catch (const TclError&) {
    // Already deleted.
  }
}

int TkPhoto::width() const {
  return static_cast<int>(app_->call({"image", "width", name_}).to_int());
}

int TkPhoto::height() const {
  return static_cast<int>(app_->call({"image", "height", name_}).to_int());
}

void TkPhoto::put_rgba(int x, int y, int width, int height, std::span<const std::uint8_t> rgba) {
  // The sign test must come first: cast to size_t, -2 x -3 wraps around to 6 pixels and would
  // accept a 24-byte span.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    throw TclError("pixel block does not match its size");
  }
  Tcl_Interp* interp = app_->interp();
  Tk_PhotoHandle handle = Tk_FindPhoto(interp, name_.c_str());
  if (handle == nullptr) throw TclError("image \"" + name_ + "\" doesn't exist");
  Tk_PhotoImageBlock block{};
  // Tk's field is not const, but the call below only copies from it, so the span need not outlive
  // the call.
  block.pixelPtr = const_cast<unsigned char*>(rgba.data());
  block.width = width;
  block.height = height;
  block.pitch = width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  // TK_PHOTO_COMPOSITE_SET overwrites alpha too instead of blending, so a transparent source pixel
  // clears what was there.
  if (Tk_PhotoPutBlock(interp, handle, &block, x, y, width, height, TK_PHOTO_COMPOSITE_SET) !=
      TCL_OK) {
    // Copied out before the reset below wipes the interpreter's result.
    const std::string message = TclObj::from_raw(Tcl_GetObjResult(interp)).str();
    Tcl_ResetResult(interp);
    throw TclError(message);
  }
}

std::array<int, 4> TkPhoto::pixel(int x, int y) const {
  const std::vector<TclObj> rgb = app_->call({name_, "get", x, y}).elements();
  // Tk answers only yes or no here, so alpha reads back as 0 or 255: a pixel written with alpha
  // 128 returns 255.
  const bool opaque = !app_->call({name_, "transparency", "get", x, y}).to_bool();
  if (rgb.size() != 3) throw TclError("unexpected pixel value");
  return {static_cast<int>(rgb[0].to_int()), static_cast<int>(rgb[1].to_int()),
          static_cast<int>(rgb[2].to_int()), opaque ? 255 : 0};
}

void TkPhoto::write_png(const std::filesystem::path& path) const {
  app_->call({name_, "write", path.string(), "-format", "png"});
}

}  // namespace zuv
