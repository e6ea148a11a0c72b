// The procedural textures: world materials and model skins.
#include "tools/resgen/images.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/base/little_endian.h"
#include "platform/base/random.h"
#include "platform/win32/png_writer.h"
#include "tools/resgen/resource_file.h"

namespace resgen {
namespace {

using Colour = std::array<int, 3>;

// A picture being painted, channels kept as ints until they are clamped at the end.
class Canvas {
  public:
    // Texels start at zero in all channels. Both sizes must be positive, since At divides by them.
    Canvas(int width, int height) : width_(width), height_(height), texels_(width * height) {}

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Texels wrap around both edges, as the texture does when it repeats.
    Colour& At(int x, int y) {
        // The remainder of a negative number is negative or zero in C++, hence the second step: at
        // width 256, x = -1 gives -1, then 255.
        x = ((x % width_) + width_) % width_;
        y = ((y % height_) + height_) % height_;
        return texels_[y * width_ + x];
    }
    void Fill(Colour colour) { std::fill(texels_.begin(), texels_.end(), colour); }
    // Adds delta to every channel of the w x h block at (x, y).
    void AddBlock(int x, int y, int w, int h, int delta) {
        // A block that crosses an edge continues on the opposite side. One larger than the canvas
        // would change some texels more than once.
        for (int dy = 0; dy < h; ++dy) {
            for (int dx = 0; dx < w; ++dx) {
                for (int& c : At(x + dx, y + dy))
                    c += delta;
            }
        }
    }
    void FillBlock(int x, int y, int w, int h, Colour colour) {
        for (int dy = 0; dy < h; ++dy) {
            for (int dx = 0; dx < w; ++dx)
                At(x + dx, y + dy) = colour;
        }
    }
    Picture ToPicture() const {
        Picture picture{width_, height_, {}};
        picture.rgb.reserve(texels_.size() * 3);
        for (const Colour& texel : texels_) {
            // Clamping waits until here so that overlapping additions are not cut off midway: 250
            // + 30 - 25 ends as 255, whereas clamping after each step would give 230.
            for (int c : texel)
                picture.rgb.push_back(static_cast<uint8_t>(std::clamp(c, kMinimumChannel, 255)));
        }
        return picture;
    }

  private:
    int width_, height_;
    std::vector<Colour> texels_;
};

// A random offset in -n .. n, the same for all channels of a texel.
int Noise(int n) {
    // For n = 18 the remainder is 0 to 36 and the result -18 to 18. Each call advances the shared
    // generator, so adding, removing or reordering calls changes everything painted after it.
    return KorvelRand() % (2 * n + 1) - n;
}

Colour Offset(Colour colour, int delta) {
    return {colour[0] + delta, colour[1] + delta, colour[2] + delta};
}

// Adds noise of +-n to every texel, row by row.
void AddNoise(Canvas* canvas, int n) {
    // The loop order decides which random number each texel gets; swapping the loops would give a
    // different picture.
    for (int y = 0; y < canvas->Height(); ++y) {
        for (int x = 0; x < canvas->Width(); ++x)
            canvas->At(x, y) = Offset(canvas->At(x, y), Noise(n));
    }
}

void PaintGrass(Canvas* c) {
    c->Fill({70, 110, 45});
    AddNoise(c, 18);
    for (int i = 0; i < 1200; ++i) {  // strokes 1 x 3, greener
        // Two declarators draw in a fixed order, x before y. As arguments of one call their order
        // would be unspecified, and the picture could differ between compilers.
        const int x = KorvelRand() % c->Width(), y = KorvelRand() % c->Height();
        // A stroke that starts in the last two rows wraps to the top, so the texture still tiles.
        // Crossing strokes add up.
        for (int k = 0; k < 3; ++k)
            c->At(x, y + k)[1] += 30;
    }
}

void PaintDirt(Canvas* c) {
    c->Fill({120, 95, 65});
    AddNoise(c, 15);
    for (int i = 0; i < 300; ++i) {  // pebbles 2 x 2, darker
        const int x = KorvelRand() % c->Width(), y = KorvelRand() % c->Height();
        // Overlapping pebbles darken twice, by 50 in all.
        c->AddBlock(x, y, 2, 2, -25);
    }
}

void PaintCobble(Canvas* c) {
    constexpr int kStone = 32, kInset = 2;
    const Colour joint{80, 75, 65};
    c->Fill(joint);
    for (int sy = 0; sy < c->Height() / kStone; ++sy) {
        for (int sx = 0; sx < c->Width() / kStone; ++sx) {
            const Colour stone = Offset({135, 130, 120}, Noise(20));
            // Leaves a 28 x 28 stone in each 32 x 32 cell, with joints 4 texels wide between
            // neighbours, also across the texture's edges when its size is a multiple of 32.
            c->FillBlock(sx * kStone + kInset, sy * kStone + kInset, kStone - 2 * kInset,
                         kStone - 2 * kInset, stone);
        }
    }
    AddNoise(c, 8);
}

void PaintPlaster(Canvas* c) {
    c->Fill({200, 185, 150});
    c->FillBlock(0, 230, c->Width(), 26, {120, 110, 95});  // plinth, z 0-25 on a wall
    // The noise goes on before the window is painted, so the frame and the panes keep flat
    // colours.
    AddNoise(c, 10);
    // The window: rows 41-113 x columns 77-179 (u 0.3-0.7, z 140-210 on a wall).
    const Colour frame{90, 60, 35};
    constexpr int x0 = 77, x1 = 179, y0 = 41, y1 = 113, kFrame = 4, kBar = 3;
    // The end coordinates are inclusive, hence the + 1: the frame is 103 x 73 texels and the pane
    // area inside it 95 x 65.
    c->FillBlock(x0, y0, x1 - x0 + 1, y1 - y0 + 1, frame);
    c->FillBlock(x0 + kFrame, y0 + kFrame, x1 - x0 + 1 - 2 * kFrame, y1 - y0 + 1 - 2 * kFrame,
                 {40, 50, 70});
    // The centre is (128, 77), so the 3-texel bars cover columns 127-129 and rows 76-78. They are
    // painted after the panes, which would otherwise hide them.
    const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    c->FillBlock(cx - kBar / 2, y0, kBar, y1 - y0 + 1, frame);
    c->FillBlock(x0, cy - kBar / 2, x1 - x0 + 1, kBar, frame);
}

void PaintRoof(Canvas* c) {
    constexpr int kTile = 32, kEdge = 3;
    for (int row = 0; row < c->Height() / kTile; ++row) {
        // Odd rows move by half a tile. On a canvas 256 wide their last tile starts at column 240
        // and wraps round to columns 0-15, which leaves no hole at the left.
        const int shift = row % 2 == 1 ? kTile / 2 : 0;
        for (int t = 0; t < c->Width() / kTile; ++t) {
            const Colour tile = Offset({150, 60, 40}, Noise(15));
            const int x = t * kTile + shift, y = row * kTile;
            c->FillBlock(x, y, kTile, kTile - kEdge, tile);
            c->FillBlock(x, y + kTile - kEdge, kTile, kEdge, {90, 35, 25});  // lower edge
        }
    }
    AddNoise(c, 6);
}

void PaintStone(Canvas* c) {
    constexpr int kCourses = 6, kJoint = 3, kMinBlock = 48, kMaxBlock = 80;
    const Colour joint{90, 88, 80};
    c->Fill(joint);
    for (int course = 0; course < kCourses; ++course) {
        // Multiplying before dividing spreads the rounding: a height of 256 gives the bounds 0,
        // 42, 85, 128, 170, 213 and 256. Each course starts where the one above ends.
        const int y0 = course * c->Height() / kCourses;
        const int y1 = (course + 1) * c->Height() / kCourses;
        // A random start staggers the upright joints from course to course. The blocks wrap round
        // the edge and together cover the width exactly once.
        int x = KorvelRand() % c->Width();
        int remaining = c->Width();
        while (remaining > 0) {
            int width = remaining;
            if (remaining > kMaxBlock) {
                width = kMinBlock + KorvelRand() % (kMaxBlock - kMinBlock + 1);
                // Keeps at least kMinBlock for the rest of the course, so that no sliver is left
                // at the end: with 100 remaining, a draw of 70 is cut to 52 and 48 remain.
                width = std::min(width, remaining - kMinBlock);
            }
            const Colour block = Offset({140, 140, 135}, Noise(20));
            // The joint colour from the first fill shows through in 3 columns at the left of the
            // block and 3 rows below it.
            c->FillBlock(x + kJoint, y0, width - kJoint, y1 - y0 - kJoint, block);
            x += width;
            remaining -= width;
        }
    }
}

void PaintWood(Canvas* c) {
    constexpr int kPlank = 16;
    for (int plank = 0; plank < c->Width() / kPlank; ++plank) {
        const Colour wood = Offset({125, 85, 50}, Noise(12));
        for (int y = 0; y < c->Height(); ++y) {
            // The sine repeats about every 19 rows and exceeds 0.9 for 2 or 3 of them, which gives
            // thin dark bands. Adding the plank number shifts the bands by 3 rows from one plank
            // to the next.
            const bool grain = std::sin(y / 3.0 + plank) > 0.9;
            for (int dx = 0; dx < kPlank - 1; ++dx)
                c->At(plank * kPlank + dx, y) = Offset(wood, grain ? -20 : 0);
            c->At(plank * kPlank + kPlank - 1, y) = {60, 40, 25};  // the gap
        }
    }
}

void PaintCharacterSkin(Canvas* c) {
    constexpr int kBand = 64;
    for (int y = 0; y < c->Height(); ++y) {
        for (int x = 0; x < c->Width(); ++x) {
            Colour& texel = c->At(x, y);
            switch (y / kBand) {
                case BandShirt:
                    // Stripes of 4 rows. A band starts at a multiple of 64, so its first stripe is
                    // the darker colour.
                    texel = (y / 4) % 2 == 1 ? Colour{190, 70, 180} : Colour{170, 40, 160};
                    break;
                case BandTrousers:
                    // Only this band and the default one draw random numbers, so changing which
                    // rows they cover also changes the noise in the rows below.
                    texel = Offset({40, 70, 170}, Noise(8));
                    break;
                case BandSkin:
                    texel = {225, 180, 150};
                    break;
                default:
                    texel = Offset({70, 45, 30}, Noise(10));  // hair and shoes
                    break;
            }
        }
    }
    // The face at columns 102-153 of the skin band: two eyes and the mouth.
    const Colour eye{40, 30, 30};
    // The eyes are centred 13 columns either side of column 128, in rows 144-149. They must follow
    // the band loop, which overwrites every texel.
    c->FillBlock(115 - 3, 147 - 3, 6, 6, eye);
    c->FillBlock(141 - 3, 147 - 3, 6, 6, eye);
    c->FillBlock(128 - 10, 174 - 1, 20, 3, {150, 60, 60});
}

void PaintMannequin(Canvas* c) {
    for (int y = 0; y < c->Height(); ++y) {
        for (int x = 0; x < c->Width(); ++x)
            c->At(x, y) = Offset({205, 170, 120}, (y % 7 == 0 ? -15 : 0) + Noise(5));
    }
}

struct Painter {
    const char* name;
    std::function<void(Canvas*)> paint;
};

// PaintTexture looks painters up by name, so a texture in the layout needs an entry here with
// exactly the same name.
const Painter kPainters[] = {
    {"vil_grass", PaintGrass},
    {"vil_dirt", PaintDirt},
    {"vil_cobble", PaintCobble},
    {"vil_plaster", PaintPlaster},
    {"vil_roof", PaintRoof},
    {"vil_stone", PaintStone},
    {"vil_wood", PaintWood},
    {"mirel_skin", PaintCharacterSkin},
    {"glass_stand",
     [](Canvas* c) {
         c->Fill({90, 60, 35});
     }},
    {"glass_cup",
     [](Canvas* c) {
         c->Fill({120, 220, 240});
     }},
    {"mannequin", PaintMannequin},
};

}  // namespace

// Leaves *picture untouched when no painter has the texture's name.
bool PaintTexture(const TextureSpec& texture, Picture* picture) {
    for (const Painter& painter : kPainters) {
        if (std::strcmp(painter.name, texture.name) != 0)
            continue;
        // Seeding for each texture makes its picture independent of what was painted before, so
        // reordering the textures does not change their pixels.
        KorvelSrand(texture.seed);
        Canvas canvas(texture.size, texture.size);
        painter.paint(&canvas);
        *picture = canvas.ToPicture();
        return true;
    }
    return false;
}

const char* TextureExtension(const TextureSpec& texture) {
    return texture.kind == ImageFileKind::Bmp ? ".bmp" : ".png";
}

std::string TextureFileName(const TextureSpec& texture) {
    return std::string(texture.name) + TextureExtension(texture);
}

std::vector<uint8_t> BmpBytes(const Picture& picture) {
    constexpr size_t kHeaders = 14 + 40;
    // Rows are padded to a multiple of 4 bytes: a width of 3 takes 9 bytes, stored as 12.
    const size_t rowSize = (3 * static_cast<size_t>(picture.width) + 3) / 4 * 4;
    // The zero fill supplies the row padding, the header fields not set below and the high bytes
    // of the two 16-bit fields set through bytes 26 and 28.
    std::vector<uint8_t> bytes(kHeaders + rowSize * picture.height, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    LittleEndianStore32(bytes.data() + 2, static_cast<uint32_t>(bytes.size()));
    LittleEndianStore32(bytes.data() + 10, kHeaders);
    LittleEndianStore32(bytes.data() + 14, 40);
    LittleEndianStore32(bytes.data() + 18, static_cast<uint32_t>(picture.width));
    LittleEndianStore32(bytes.data() + 22,
                        static_cast<uint32_t>(picture.height));  // positive: bottom-up
    bytes[26] = 1;                                               // planes
    bytes[28] = 24;                                              // bits per pixel
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3;
        // The picture's first row goes last in the file, and the channels change from red, green,
        // blue to the format's blue, green, red.
        uint8_t* out = bytes.data() + kHeaders + (picture.height - 1 - y) * rowSize;
        for (int x = 0; x < picture.width; ++x) {
            out[3 * x + 0] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x + 0];
        }
    }
    return bytes;
}

bool WritePicture(const TextureSpec& texture, const Picture& picture, const std::string& path,
                  std::string* error) {
    if (texture.kind == ImageFileKind::Bmp)
        return WriteResourceFile(path, BmpBytes(picture), error);
    const PngWriteOptions reproducible{9, false};
    return WritePngRgb(path, picture.rgb.data(), static_cast<uint32_t>(picture.width),
                       static_cast<uint32_t>(picture.height), error, reproducible);
}

}  // namespace resgen
