/*
 * Converts 8-bit grayscale pixels, one byte each and row after row without padding, to PNG and
 * back through libpng. Encoding builds the whole PNG in memory, and the file writer calls it
 * first, so a bad image fails before the disk is touched. Failures return false with a reason in
 * err. The functions share no state between calls.
 */
#include "paper_png.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace talvosim {

namespace {

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};

}  // namespace

bool encode_gray_png(int width, int height, const std::vector<uint8_t> &gray, std::string &png_bytes, std::string &err)
{
    // The cast makes the product a size_t, so large dimensions do not overflow int: 500 by 2000
    // needs exactly 1000000 bytes. The row loop relies on this match to stay inside gray.
    if (width <= 0 || height <= 0 || gray.size() != static_cast<size_t>(width) * height) {
        err = "no image to write";
        return false;
    }
    png_bytes.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        err = "libpng could not start";
        return false;
    }
    // libpng reports its errors by a long jump back here; nothing with a destructor lives between.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        err = "libpng failed encoding";
        return false;
    }
    png_set_write_fn(
        png, &png_bytes,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string *>(png_get_io_ptr(p))->append(reinterpret_cast<const char *>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, gray.data() + static_cast<size_t>(y) * width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool write_gray_png(const std::string &path, int width, int height, const std::vector<uint8_t> &gray, std::string &err)
{
    std::string bytes;
    if (!encode_gray_png(width, height, gray, bytes, err))
        return false;
    // Complete or absent, as a later run trusts the sheets it finds: a hidden name beside it, which
    // is no sheet's, renamed once every byte is synced.
    const size_t slash = path.rfind('/');
    // "out/a.png" gives "out/.a.png.part". Without a slash, npos + 1 wraps to 0, so "a.png" gives
    // ".a.png.part". The same directory keeps the rename within one filesystem.
    const std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".part";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    std::unique_ptr<FILE, FileCloser> f(fd < 0 ? nullptr : fdopen(fd, "wb"));
    if (!f) {
        err = "cannot create " + path + ": " + strerror(errno);
        // When fdopen fails, the descriptor still belongs to this function and no FileCloser will
        // close it.
        if (fd >= 0) {
            close(fd);
            unlink(temp.c_str());
        }
        return false;
    }
    // The order matters: fflush empties stdio's buffer into the kernel, fsync then puts it on
    // disk, and only then does the name change. release() gives up ownership before fclose, so a
    // failed close is not repeated by FileCloser.
    if (fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || fflush(f.get()) != 0 ||
        fsync(fileno(f.get())) != 0 || fclose(f.release()) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        err = "cannot write " + path + ": " + strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool read_gray_png(const std::string &path, int &width, int &height, std::vector<uint8_t> &gray, std::string &err)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        err = "cannot read " + path + ": " + image.message;
        return false;
    }
    // The format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.format = PNG_FORMAT_GRAY;
    gray.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr)) {
        err = "cannot decode " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

}  // namespace talvosim
