// The screen saver's pictures: per display two labels, one for each keyset,
// that sweep their half of the screen line by line (moved once a second by
// the display controller) and blink while the keyset's in-use tally is on.
// ScreenSaverViews is what the display controller calls;
// DualConferencesScreenSaverView<N> holds the 2N labels of N displays.
// Thread rules: UI dispatcher thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "graphics/widgets.h"

class IDisplaySettings;

class ScreenSaverViews {
 public:
  // A moving label: its text fitted into a half of the screen (size 12, or
  // 11 when it is too wide; then clipped to the half).
  class CScreenSaverLabel : public MLabel {
   public:
    CScreenSaverLabel();
    // Stores the half of the screen the label moves in and centres the
    // label there.
    void SetBounds(const MRect& bounds);
    // Nothing when the text is unchanged; else stores both and refits the
    // label where it stands, inside the bounds.
    void SetText(const std::string& text, bool inverted);
    // One step of the sweep.
    void Animate();
    const MRect& GetBounds() const { return m_bounds; }

    int dx = 1;
    int dy = 1;
    bool blinkEnabled = false;

   private:
    // Chooses the font size for the text; the label's width in pixels.
    int Fit();

    MRect m_bounds;
  };

  virtual ~ScreenSaverViews() = default;
  // The display's two labels get their halves and join the panel.
  virtual void OnStartScreenSaver(unsigned displayIndex, MPanel& panel) = 0;
  virtual void OnScreenSaverName(unsigned keysetIndex, const std::string& text) = 0;
  // Disconnected: "Connection Lost", inverted, on every label; connected:
  // the initial texts again.
  virtual void OnConnectionStatus(bool connected, bool inNormalView) = 0;
  virtual void OnTallyActive(unsigned keysetIndex, bool active) = 0;
  virtual void ShowConferenceLoading(unsigned keysetIndex) = 0;
  virtual void Animate(unsigned keysetIndex) = 0;
  // Hides the text while the keyset's tally blinks (hide); shows it else.
  virtual void Blink(unsigned keysetIndex, bool hide) = 0;
  // The texts the labels start with and return to when the host is back.
  virtual void InitLabels() = 0;
};

// The 2N labels of N displays; keyset indexes from 2N on and display
// indexes from N on are fatal. The initial text of a keyset's label is
// "[ Not Assigned ]" when it has no role channel, else "[ Not Available ]".
class DualConferenceScreenSaverViews : public ScreenSaverViews {
 public:
  DualConferenceScreenSaverViews(unsigned displayCount, const IDisplaySettings& settings);

  void OnStartScreenSaver(unsigned displayIndex, MPanel& panel) override;
  void OnScreenSaverName(unsigned keysetIndex, const std::string& text) override;
  void OnConnectionStatus(bool connected, bool inNormalView) override;
  void OnTallyActive(unsigned keysetIndex, bool active) override;
  void ShowConferenceLoading(unsigned keysetIndex) override;
  void Animate(unsigned keysetIndex) override;
  void Blink(unsigned keysetIndex, bool hide) override;
  void InitLabels() override;

  CScreenSaverLabel& Label(unsigned keysetIndex);
  unsigned GetKeysetCount() const { return static_cast<unsigned>(m_labels.size()); }

 protected:
  const IDisplaySettings& m_settings;

 private:
  std::vector<std::unique_ptr<CScreenSaverLabel>> m_labels;
};

template <unsigned N>
class DualConferencesScreenSaverView : public DualConferenceScreenSaverViews {
 public:
  explicit DualConferencesScreenSaverView(const IDisplaySettings& settings)
      : DualConferenceScreenSaverViews(N, settings) {}
};
