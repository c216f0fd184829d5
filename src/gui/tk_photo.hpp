// Photo images: pixels drawn by the program (the drawn check box) or read from PNG.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace zuv {

class TkApp;

class TkPhoto {
 public:
  // A blank (fully transparent) image of the given size.
  TkPhoto(TkApp& app, int width, int height);
  ~TkPhoto();
  TkPhoto(const TkPhoto&) = delete;
  TkPhoto& operator=(const TkPhoto&) = delete;

  const std::string& name() const noexcept { return name_; }
  int width() const;
  int height() const;

  // Replaces a width x height block at (x, y) with RGBA pixels, row by row.
  // Raises TclError when `rgba` is not width * height * 4 bytes or Tk refuses.
  void put_rgba(int x, int y, int width, int height, std::span<const std::uint8_t> rgba);
  // One pixel as (r, g, b, a).
  std::array<int, 4> pixel(int x, int y) const;
  // Writes the image as PNG. Raises TclError.
  void write_png(const std::filesystem::path& path) const;

 private:
  TkApp* app_;
  std::string name_;
};

}  // namespace zuv
