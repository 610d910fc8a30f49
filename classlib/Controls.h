#pragma once
// The class library's standard controls, as the program's forms use them: placed at designed
// pixel positions, with the design's fonts and colours. Each platform's folder (qt/, win32/)
// implements them on its own toolkit; the forms above are written once on this header.
//
// Texts are Windows-1251 bytes, as everywhere in the program; the platform shows them as Unicode
// through the program's own table. A control is owned by the control it is created in: it is
// destroyed with it, so a form's code creates its controls with `new` and never deletes them.

#include "Exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

// 0x00BBGGRR, or one of the system's colours, which the platform resolves.
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clBtnText = 0x80000012;

struct TFont {
    std::string Name = "MS Sans Serif";
    int Height = -11; // negative: the character height in pixels, as a design gives it
    bool Bold = false;
    TColor Color = clWindowText;
};

struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TRect&) const = default;
};

// The platform's own object behind a control.
struct TNative;

class TControl : public TObject {
  public:
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const;
    bool Enabled() const;
    // A control that loses its enabled state while it has the focus leaves the focus with its
    // form, instead of handing it on to the next control.
    void SetEnabled(bool enabled);
    bool Focused() const;
    // Its own font and text colour, which the controls inside it take unless they have theirs.
    void SetFont(const TFont& font);

    TNative* Native() const { return native_; }

  protected:
    // Takes the platform's object; `parent` (the control it sits in) owns the new control.
    TControl(TNative* native, TControl* parent);

  private:
    TNative* native_;
    std::vector<std::unique_ptr<TControl>> owned_;
};

// Sizes itself to its text on one line, its left edge fixed; an empty label measures one blank.
// Text is never markup, and "&" is a mnemonic prefix: "&x" draws an underlined x, "&&" one "&",
// and a last lone "&" nothing. Its background is its parent's.
class TLabel : public TControl {
  public:
    TLabel(TControl* parent, int left, int top, std::string_view caption = {});
    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string_view caption);

  private:
    std::string caption_;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TModalResult { mrNone, mrOk, mrCancel };

// A push button. Enter and Space press the focused button; Enter elsewhere in its form presses the
// default button, and Esc the cancel button, where the form has one.
class TButton : public TControl {
  public:
    TButton(TControl* parent, std::string_view caption, const TRect& bounds);
    // What the user's click does: OnClick, then the form's ModalResult becomes this one's.
    void Click();
    void SetDefault(bool value);
    void SetCancel(bool value);

    TNotifyEvent OnClick;
    TModalResult ModalResult = mrNone;
};

// A single-line edit box with no length limit of its own.
class TEdit : public TControl {
  public:
    TEdit(TControl* parent, const TRect& bounds);
    // nullopt: the user typed a character that has no Windows-1251 byte.
    std::optional<std::string> Text() const;
    void SetText(std::string_view text);
};

// A frame around controls, with a title or none; it takes no focus.
class TGroupBox : public TControl {
  public:
    TGroupBox(TControl* parent, const TRect& bounds, std::string_view caption = {});
};

// A status bar with one lowered panel across its whole width.
class TStatusBar : public TControl {
  public:
    TStatusBar(TControl* parent, const TRect& bounds, std::string_view panelText);
};

// A pick-only drop-down list that shows 8 entries at a time.
class TComboBox : public TControl {
  public:
    // With details, an entry may carry a detail (what a port is), shown beside it in the opened
    // list only: the closed box, Item and IndexOf know the entry alone.
    TComboBox(TControl* parent, const TRect& bounds, bool withDetails = false);
    // `details` holds one text for each item, or none.
    void SetItems(const std::vector<std::string>& items,
                  const std::vector<std::string>& details = {});
    int ItemCount() const;
    std::string Item(int index) const;
    // The first entry equal to `text` with the letters a-z folded; -1 when none is.
    int IndexOf(std::string_view text) const;
    int ItemIndex() const; // -1: nothing picked
    void SetItemIndex(int index);

    // The user picked another entry (not run when the program sets one).
    TNotifyEvent OnChange;

  private:
    bool programmatic_ = false;
};

} // namespace tarvik
