// The modal dialog window on SDL: controls laid out from dialog units, drawn
// with SDL's renderer and text rasterised by FreeType from the system's
// Japanese-capable font (found through fontconfig).

#include <SDL2/SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Zelta/Dialog.h"
#include "platform/Displays.h"
#include "platform/WindowSystem.h"

namespace Zelta {
namespace {

// Pixels per dialog unit, horizontally and vertically: the dialog font's
// line is 13 pixels, and a full-width character of it must fit the two
// dialog units per character that the labels were laid out with.
constexpr float kUnitX = 1.625f;
constexpr float kUnitY = 1.625f;
constexpr int kFontPixels = 11;

struct Colour {
    Uint8 r, g, b;
};
constexpr Colour kFace = {240, 240, 240};
constexpr Colour kText = {20, 20, 20};
constexpr Colour kGreyText = {150, 150, 150};
constexpr Colour kEdge = {160, 160, 160};
constexpr Colour kDarkEdge = {90, 90, 90};
constexpr Colour kWhite = {255, 255, 255};
constexpr Colour kHighlight = {0, 120, 215};
constexpr Colour kButton = {225, 225, 225};

std::vector<char32_t> DecodeUtf8(const std::string& text)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
            out.push_back(U'?');
            ++i;
            continue;
        }
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(code);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

bool DecodePng(const void* data, std::size_t size, Platform::IconImage& out)
{
    if (!data || size == 0) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return false;
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        out = {};
        return false;
    }
    return true;
}

// A surface over the image's pixels (not a copy): free it before the image.
SDL_Surface* SurfaceOf(Platform::IconImage& image)
{
    return SDL_CreateRGBSurfaceWithFormatFrom(image.rgba.data(), image.width, image.height, 32, image.width * 4,
                                              SDL_PIXELFORMAT_RGBA32);
}

// The font file fontconfig picks for Japanese sans-serif text.
std::string FindFontFile()
{
    std::string path;
    if (!FcInit()) return path;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
    if (!pattern) return path;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            path = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
}

// Text drawn through FreeType into textures, one per distinct string.
class TextPainter {
public:
    explicit TextPainter(SDL_Renderer* renderer) : m_renderer(renderer)
    {
        if (FT_Init_FreeType(&m_library) != 0) return;
        const std::string file = FindFontFile();
        if (file.empty() || FT_New_Face(m_library, file.c_str(), 0, &m_face) != 0) {
            std::fprintf(stderr, "Zelta: no font for the dialog (%s)\n", file.c_str());
            m_face = nullptr;
            return;
        }
        FT_Set_Pixel_Sizes(m_face, 0, kFontPixels);
        m_ascent = static_cast<int>(m_face->size->metrics.ascender >> 6);
        m_lineHeight = static_cast<int>((m_face->size->metrics.ascender - m_face->size->metrics.descender) >> 6);
    }
    ~TextPainter()
    {
        for (auto& entry : m_cache) SDL_DestroyTexture(entry.second.texture);
        if (m_face) FT_Done_Face(m_face);
        if (m_library) FT_Done_FreeType(m_library);
    }
    TextPainter(const TextPainter&) = delete;
    TextPainter& operator=(const TextPainter&) = delete;

    int LineHeight() const { return m_lineHeight; }

    int Advance(char32_t code)
    {
        if (!m_face || FT_Load_Char(m_face, code, FT_LOAD_DEFAULT) != 0) return 0;
        return static_cast<int>(m_face->glyph->advance.x >> 6);
    }

    int Width(const std::string& text)
    {
        int width = 0;
        for (char32_t code : DecodeUtf8(text)) width += Advance(code);
        return width;
    }

    // Draws text with its top-left corner at (x, y); returns its width.
    int Draw(const std::string& text, int x, int y, Colour colour)
    {
        const Entry* entry = Find(text);
        if (!entry || !entry->texture) return 0;
        SDL_SetTextureColorMod(entry->texture, colour.r, colour.g, colour.b);
        SDL_Rect target = {x, y, entry->width, entry->height};
        SDL_RenderCopy(m_renderer, entry->texture, nullptr, &target);
        return entry->width;
    }

    void DrawCentred(const std::string& text, const SDL_Rect& box, Colour colour)
    {
        const int width = Width(text);
        Draw(text, box.x + (box.w - width) / 2, box.y + (box.h - m_lineHeight) / 2, colour);
    }

private:
    struct Entry {
        SDL_Texture* texture = nullptr;
        int width = 0;
        int height = 0;
    };

    const Entry* Find(const std::string& text)
    {
        auto it = m_cache.find(text);
        if (it != m_cache.end()) return &it->second;
        Entry entry = Rasterise(text);
        return &m_cache.emplace(text, entry).first->second;
    }

    Entry Rasterise(const std::string& text)
    {
        Entry entry;
        if (!m_face || text.empty()) return entry;
        const std::vector<char32_t> codes = DecodeUtf8(text);
        entry.width = 0;
        for (char32_t code : codes) entry.width += Advance(code);
        entry.height = m_lineHeight;
        if (entry.width <= 0 || entry.height <= 0) return entry;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, entry.width, entry.height, 32, SDL_PIXELFORMAT_RGBA32);
        if (!surface) return entry;
        SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, 255, 255, 255, 0));
        int pen = 0;
        for (char32_t code : codes) {
            if (FT_Load_Char(m_face, code, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot glyph = m_face->glyph;
            const FT_Bitmap& bitmap = glyph->bitmap;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int y = m_ascent - glyph->bitmap_top + static_cast<int>(row);
                if (y < 0 || y >= entry.height) continue;
                auto* line = static_cast<Uint8*>(surface->pixels) + y * surface->pitch;
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const int x = pen + glyph->bitmap_left + static_cast<int>(column);
                    if (x < 0 || x >= entry.width) continue;
                    const Uint8 coverage = bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + column];
                    Uint8* pixel = line + x * 4;
                    pixel[0] = pixel[1] = pixel[2] = 255;
                    pixel[3] = std::max(pixel[3], coverage);
                }
            }
            pen += static_cast<int>(glyph->advance.x >> 6);
        }
        entry.texture = SDL_CreateTextureFromSurface(m_renderer, surface);
        if (entry.texture) SDL_SetTextureBlendMode(entry.texture, SDL_BLENDMODE_BLEND);
        SDL_FreeSurface(surface);
        return entry;
    }

    SDL_Renderer* m_renderer;
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    int m_ascent = kFontPixels;
    int m_lineHeight = kFontPixels + 4;
    std::map<std::string, Entry> m_cache;
};

struct Control {
    DialogControl desc;
    SDL_Rect rect;
    std::string text;
    int checked = 0;
    int enabled = 1;
    std::vector<std::string> items;
    int selection = -1;
    int scroll = 0;
    SDL_Texture* picture = nullptr;
};

class SdlDialog final : public IDialog {
public:
    SdlDialog(const DialogTemplate& layout, IDialogProcedure& procedure) : m_procedure(procedure)
    {
        m_width = ToPixelsX(layout.width);
        m_height = ToPixelsY(layout.height);
        for (std::size_t i = 0; i < layout.controlCount; ++i) {
            const DialogControl& desc = layout.controls[i];
            Control control;
            control.desc = desc;
            control.rect = {ToPixelsX(desc.x), ToPixelsY(desc.y), ToPixelsX(desc.width), ToPixelsY(desc.height)};
            // A drop-down list's height is that of its open list; closed it
            // shows one line.
            if (desc.kind == DIALOG_COMBO_BOX) control.rect.h = ToPixelsY(12);
            control.text = desc.text ? desc.text : "";
            m_controls.push_back(control);
        }
        m_caption = layout.caption ? layout.caption : "";
    }

    ~SdlDialog()
    {
        for (Control& control : m_controls)
            if (control.picture) SDL_DestroyTexture(control.picture);
        m_painter.reset();
        if (m_renderer) SDL_DestroyRenderer(m_renderer);
        if (m_window) SDL_DestroyWindow(m_window);
    }
    SdlDialog(const SdlDialog&) = delete;
    SdlDialog& operator=(const SdlDialog&) = delete;

    bool Open()
    {
        m_window = SDL_CreateWindow(m_caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, m_width,
                                    m_height, SDL_WINDOW_HIDDEN);
        if (!m_window) return false;
        // A few rectangles and text: the software renderer draws them without
        // bringing up a GL driver before the game's own device.
        m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
        if (!m_renderer) return false;
        m_painter = std::make_unique<TextPainter>(m_renderer);
        return true;
    }

    int Run()
    {
        m_procedure.OnInitDialog(*this);
        SDL_ShowWindow(m_window);
        SDL_RaiseWindow(m_window);
        while (!m_ended) {
            Paint();
            SDL_Event event;
            if (!SDL_WaitEventTimeout(&event, 100)) continue;
            do {
                Handle(event);
            } while (!m_ended && SDL_PollEvent(&event));
        }
        SDL_HideWindow(m_window);
        return m_result;
    }

    // IDialog
    void SetCheck(int id, int checked) override
    {
        Control* control = Find(id);
        if (!control || (control->desc.kind != DIALOG_RADIO && control->desc.kind != DIALOG_CHECK_BOX)) return;
        if (control->desc.kind == DIALOG_RADIO && checked) ClearGroup(*control);
        control->checked = checked ? 1 : 0;
    }
    int GetCheck(int id) override
    {
        const Control* control = Find(id);
        return control ? control->checked : 0;
    }
    void AddItem(int id, const char* text) override
    {
        if (Control* control = Find(id, DIALOG_COMBO_BOX)) control->items.emplace_back(text ? text : "");
    }
    void SetSelection(int id, int index) override
    {
        Control* control = Find(id, DIALOG_COMBO_BOX);
        if (!control) return;
        control->selection = index >= 0 && index < static_cast<int>(control->items.size()) ? index : -1;
    }
    int GetSelection(int id) override
    {
        const Control* control = Find(id, DIALOG_COMBO_BOX);
        return control ? control->selection : -1;
    }
    void SetText(int id, const char* text) override
    {
        if (Control* control = Find(id)) {
            control->text = text ? text : "";
            control->scroll = 0;
        }
    }
    void EnableControl(int id, int enabled) override
    {
        if (Control* control = Find(id)) control->enabled = enabled ? 1 : 0;
    }
    void SetPicture(int id, const void* png, std::size_t size) override
    {
        Control* control = Find(id, DIALOG_PICTURE);
        if (!control || !m_renderer) return;
        Platform::IconImage image;
        if (!DecodePng(png, size, image)) return;
        SDL_Surface* surface = SurfaceOf(image);
        if (!surface) return;
        if (control->picture) SDL_DestroyTexture(control->picture);
        control->picture = SDL_CreateTextureFromSurface(m_renderer, surface);
        SDL_FreeSurface(surface);
    }
    void SetIcon(const void* png, std::size_t size) override
    {
        Platform::IconImage image;
        if (!DecodePng(png, size, image)) return;
        if (SDL_Surface* surface = SurfaceOf(image)) {
            SDL_SetWindowIcon(m_window, surface);
            SDL_FreeSurface(surface);
        }
    }
    int GetMonitor(std::string& name, int rect[4]) override
    {
        // The display that holds the dialog, never a nearest one; named as
        // the engine's output list names it.
        const int display = SDL_GetWindowDisplayIndex(m_window);
        if (display < 0 || !Platform::GetDisplayName(display, name)) return 0;
        return Platform::GetDisplayRect(display, rect) ? 1 : 0;
    }
    int GetControlRect(int id, int rect[4]) override
    {
        const Control* control = Find(id);
        if (!control) return 0;
        rect[0] = control->rect.x;
        rect[1] = control->rect.y;
        rect[2] = control->rect.w;
        rect[3] = control->rect.h;
        return 1;
    }
    void End(int result) override
    {
        m_result = result;
        m_ended = true;
    }

private:
    static int ToPixelsX(int units) { return static_cast<int>(static_cast<float>(units) * kUnitX + 0.5f); }
    static int ToPixelsY(int units) { return static_cast<int>(static_cast<float>(units) * kUnitY + 0.5f); }

    Control* Find(int id)
    {
        if (id < 0) return nullptr;
        for (Control& control : m_controls)
            if (control.desc.id == id) return &control;
        return nullptr;
    }
    Control* Find(int id, DialogControlKind kind)
    {
        Control* control = Find(id);
        return control && control->desc.kind == kind ? control : nullptr;
    }

    // Unchecks every radio of the control's group.
    void ClearGroup(const Control& member)
    {
        const auto at = std::find_if(m_controls.begin(), m_controls.end(),
                                     [&](const Control& c) { return &c == &member; });
        auto first = at;
        while (first != m_controls.begin() && !(first->desc.kind == DIALOG_RADIO && first->desc.groupStart)) --first;
        for (auto it = first; it != m_controls.end(); ++it) {
            if (it != first && it->desc.kind == DIALOG_RADIO && it->desc.groupStart) break;
            if (it->desc.kind == DIALOG_RADIO) it->checked = 0;
        }
    }

    Control* DefaultButton()
    {
        for (Control& control : m_controls)
            if (control.desc.kind == DIALOG_DEFAULT_BUTTON && control.enabled) return &control;
        return nullptr;
    }

    void Command(int id)
    {
        if (id >= 0) m_procedure.OnCommand(*this, id);
    }

    SDL_Rect ListRow(const Control& combo, int row) const
    {
        return {combo.rect.x, combo.rect.y + combo.rect.h * (row + 1), combo.rect.w, combo.rect.h};
    }

    static bool Inside(const SDL_Rect& rect, int x, int y)
    {
        const SDL_Point point = {x, y};
        return SDL_PointInRect(&point, &rect);
    }

    void Handle(const SDL_Event& event)
    {
        switch (event.type) {
        case SDL_QUIT:
            Command(2);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) Command(2);
            break;
        case SDL_KEYDOWN:
            HandleKey(event.key.keysym.sym);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT) Click(event.button.x, event.button.y);
            break;
        case SDL_MOUSEWHEEL:
            Wheel(event.wheel.y);
            break;
        default:
            break;
        }
    }

    void HandleKey(SDL_Keycode key)
    {
        if (m_openList) {
            if (key == SDLK_DOWN) MoveHighlight(1);
            if (key == SDLK_UP) MoveHighlight(-1);
            if (key == SDLK_RETURN || key == SDLK_KP_ENTER) CloseList(true);
            if (key == SDLK_ESCAPE) CloseList(false);
            return;
        }
        if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
            if (Control* button = DefaultButton()) Command(button->desc.id);
        } else if (key == SDLK_ESCAPE) {
            Command(2);
        }
    }

    // Moves the open list's highlight, staying on its items.
    void MoveHighlight(int rows)
    {
        const int count = static_cast<int>(m_openList->items.size());
        m_highlight = std::clamp(m_highlight + rows, 0, std::max(count - 1, 0));
    }

    void CloseList(bool take)
    {
        Control* list = m_openList;
        m_openList = nullptr;
        if (take && m_highlight >= 0 && list->selection != m_highlight) {
            list->selection = m_highlight;
            Command(list->desc.id);
        }
    }

    void Click(int x, int y)
    {
        if (m_openList) {
            const int count = static_cast<int>(m_openList->items.size());
            for (int row = 0; row < count; ++row) {
                if (Inside(ListRow(*m_openList, row), x, y)) {
                    m_highlight = row;
                    CloseList(true);
                    return;
                }
            }
            CloseList(false);
            return;
        }
        for (Control& control : m_controls) {
            if (!control.enabled || !Inside(control.rect, x, y)) continue;
            switch (control.desc.kind) {
            case DIALOG_DEFAULT_BUTTON:
            case DIALOG_BUTTON:
                Command(control.desc.id);
                return;
            case DIALOG_RADIO:
                SetCheck(control.desc.id, 1);
                Command(control.desc.id);
                return;
            case DIALOG_CHECK_BOX:
                control.checked = !control.checked;
                Command(control.desc.id);
                return;
            case DIALOG_COMBO_BOX:
                m_openList = &control;
                m_highlight = control.selection;
                return;
            default:
                break;
            }
        }
    }

    void Wheel(int steps)
    {
        if (m_openList) {
            MoveHighlight(-steps);
            return;
        }
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        for (Control& control : m_controls) {
            if (control.desc.kind == DIALOG_TEXT_BOX && Inside(control.rect, x, y))
                control.scroll = std::max(0, control.scroll - steps);
        }
    }

    void Fill(const SDL_Rect& rect, Colour colour)
    {
        SDL_SetRenderDrawColor(m_renderer, colour.r, colour.g, colour.b, 255);
        SDL_RenderFillRect(m_renderer, &rect);
    }
    void Frame(const SDL_Rect& rect, Colour colour)
    {
        SDL_SetRenderDrawColor(m_renderer, colour.r, colour.g, colour.b, 255);
        SDL_RenderDrawRect(m_renderer, &rect);
    }

    // The text box's lines, broken at line ends and where they would leave
    // the box.
    std::vector<std::string> WrapLines(const std::string& text, int width)
    {
        std::vector<std::string> lines;
        std::string line;
        int lineWidth = 0;
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] == '\r') {
                ++i;
                continue;
            }
            if (text[i] == '\n') {
                lines.push_back(line);
                line.clear();
                lineWidth = 0;
                ++i;
                continue;
            }
            std::size_t length = 1;
            const auto lead = static_cast<unsigned char>(text[i]);
            if (lead >= 0xF0) length = 4;
            else if (lead >= 0xE0) length = 3;
            else if (lead >= 0xC0) length = 2;
            const std::string piece = text.substr(i, length);
            const int advance = m_painter->Width(piece);
            if (lineWidth + advance > width && !line.empty()) {
                lines.push_back(line);
                line.clear();
                lineWidth = 0;
            }
            line += piece;
            lineWidth += advance;
            i += length;
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

    void PaintControl(Control& control)
    {
        const SDL_Rect& r = control.rect;
        const Colour text = control.enabled ? kText : kGreyText;
        const int line = m_painter->LineHeight();
        switch (control.desc.kind) {
        case DIALOG_DEFAULT_BUTTON:
        case DIALOG_BUTTON:
            Fill(r, kButton);
            Frame(r, control.desc.kind == DIALOG_DEFAULT_BUTTON ? kHighlight : kEdge);
            m_painter->DrawCentred(control.text, r, text);
            break;
        case DIALOG_GROUP_BOX: {
            const SDL_Rect box = {r.x, r.y + line / 2, r.w, r.h - line / 2};
            Frame(box, kEdge);
            const int width = m_painter->Width(control.text);
            Fill({r.x + 6, r.y, width + 4, line}, kFace);
            m_painter->Draw(control.text, r.x + 8, r.y, kText);
            break;
        }
        case DIALOG_RADIO:
        case DIALOG_CHECK_BOX: {
            const int size = std::min(r.h, 10);
            const SDL_Rect mark = {r.x, r.y + (r.h - size) / 2, size, size};
            Fill(mark, kWhite);
            Frame(mark, kDarkEdge);
            if (control.checked) Fill({mark.x + 2, mark.y + 2, mark.w - 4, mark.h - 4}, text);
            // A label longer than its control is cut, as the system's would be.
            SDL_RenderSetClipRect(m_renderer, &r);
            m_painter->Draw(control.text, r.x + size + 3, r.y + (r.h - line) / 2, text);
            SDL_RenderSetClipRect(m_renderer, nullptr);
            break;
        }
        case DIALOG_COMBO_BOX: {
            Fill(r, kWhite);
            Frame(r, kDarkEdge);
            if (control.selection >= 0)
                m_painter->Draw(control.items[static_cast<size_t>(control.selection)], r.x + 4, r.y + (r.h - line) / 2,
                                text);
            // The drop-down arrow.
            SDL_SetRenderDrawColor(m_renderer, kText.r, kText.g, kText.b, 255);
            const int cx = r.x + r.w - 9, cy = r.y + r.h / 2 - 2;
            for (int k = 0; k < 4; ++k) SDL_RenderDrawLine(m_renderer, cx - 3 + k, cy + k, cx + 3 - k, cy + k);
            break;
        }
        case DIALOG_TEXT_BOX: {
            Fill(r, kWhite);
            Frame(r, kDarkEdge);
            const std::vector<std::string> lines = WrapLines(control.text, r.w - 8);
            const int visible = std::max(1, (r.h - 4) / line);
            control.scroll = std::min(control.scroll, std::max(0, static_cast<int>(lines.size()) - visible));
            SDL_RenderSetClipRect(m_renderer, &r);
            for (int k = 0; k < visible && control.scroll + k < static_cast<int>(lines.size()); ++k)
                m_painter->Draw(lines[static_cast<size_t>(control.scroll + k)], r.x + 4, r.y + 2 + k * line, kText);
            SDL_RenderSetClipRect(m_renderer, nullptr);
            break;
        }
        case DIALOG_PICTURE:
            if (control.picture) SDL_RenderCopy(m_renderer, control.picture, nullptr, &r);
            break;
        }
    }

    void PaintOpenList()
    {
        const Control& list = *m_openList;
        for (int row = 0; row < static_cast<int>(list.items.size()); ++row) {
            const SDL_Rect cell = ListRow(list, row);
            const bool lit = row == m_highlight;
            Fill(cell, lit ? kHighlight : kWhite);
            m_painter->Draw(list.items[static_cast<size_t>(row)], cell.x + 4,
                            cell.y + (cell.h - m_painter->LineHeight()) / 2, lit ? kWhite : kText);
        }
        SDL_Rect all = ListRow(list, 0);
        all.h *= static_cast<int>(list.items.size());
        Frame(all, kDarkEdge);
    }

    void Paint()
    {
        SDL_SetRenderDrawColor(m_renderer, kFace.r, kFace.g, kFace.b, 255);
        SDL_RenderClear(m_renderer);
        for (Control& control : m_controls) PaintControl(control);
        if (m_openList) PaintOpenList();
        SDL_RenderPresent(m_renderer);
    }

    IDialogProcedure& m_procedure;
    std::string m_caption;
    int m_width = 0;
    int m_height = 0;
    std::vector<Control> m_controls;
    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    std::unique_ptr<TextPainter> m_painter;
    Control* m_openList = nullptr;
    int m_highlight = -1;
    bool m_ended = false;
    int m_result = 0;
};

}  // namespace

int RunModalDialog(const DialogTemplate& layout, IDialogProcedure& procedure)
{
    if (!Platform::HasDisplay()) return -1;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return -1;
    int result = -1;
    {
        SdlDialog dialog(layout, procedure);
        if (dialog.Open()) result = dialog.Run();
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return result;
}

HICON CreateIconFromPng(const void* png, std::size_t size)
{
    auto image = std::make_unique<Platform::IconImage>();
    if (!DecodePng(png, size, *image)) return nullptr;
    return reinterpret_cast<HICON>(image.release());
}

}  // namespace Zelta
