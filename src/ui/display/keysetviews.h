// The normal screen of the front panel: per display one CDualConferenceView
// showing two keysets (conferences), each with its channel name, listen
// level, "PGM" and "IFB" marks and call indication with the calling
// conference's name, plus "LIM", the connection state, pairing icons,
// signal bars and an overlay message. KeysetViews is what the display
// controller calls; DualConferencesKeysetView<N> holds N views for 2N
// keysets: keyset k lives on view k / 2, row k % 2 (row 0 at the top).
// Operations a view does not show (links, stack, RMK, warnings, GPIO
// assignments, mute, hidden channel names) accept their arguments and change
// nothing.
// Thread rules: UI dispatcher thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/widgets.h"
#include "presence/keys.h"
#include "twfc/fcsharedptr.h"

class fcEvent;
class IConferenceNames;
class IDisplaySettings;
class ZELLinkStatusUpdateEvent;
class ZELStackStatusUpdateEvent;
class ZELPairStatusUpdateEvent;
namespace Presence {
class Conference;
}

// The texts of the keyset views that other screens share.
extern const char* const kLoadingText;         // "Loading..."
extern const char* const kNotAvailableText;    // "[ Not Available ]"
extern const char* const kNotAssignedText;     // "[ Not Assigned ]"
extern const char* const kConnectionLostText;  // "Connection Lost"

class KeysetViews {
 public:
  virtual ~KeysetViews() = default;
  virtual unsigned GetKeysetCount() const = 0;
  // One step of the call blinking of the keyset's view; true when the
  // picture changed.
  virtual bool OnCallBlinkingTickEvent(unsigned keysetIndex, unsigned displayIndex, const fcEvent& tick) = 0;
  // One step of the in-use tally blinking of the keyset's view; steady keeps
  // the names shown. True when a name was hidden or shown.
  virtual bool OnInUseTallyBlinkingTickEvent(unsigned keysetIndex, const fcEvent& tick, bool steady) = 0;
  // True when a view's picture changed.
  virtual bool SetConnected(bool connected) = 0;
  virtual void OnCallKey(unsigned keysetIndex, bool pressed) = 0;
  virtual void OnCallSignalSet(unsigned keysetIndex, const Presence::ParticipantKey& from) = 0;
  virtual void OnCallSignalCleared(unsigned keysetIndex, const Presence::ParticipantKey& from) = 0;
  virtual void OnCallersUpdated(unsigned keysetIndex, const std::vector<Presence::ParticipantKey>& callers) = 0;
  virtual void OnCallSignalSet(unsigned keysetIndex, const Presence::ConferenceKey& caller) = 0;
  virtual void OnCallSignalCleared(unsigned keysetIndex, const Presence::ConferenceKey& caller) = 0;
  virtual void OnInUseTallySignalSet(unsigned keysetIndex) = 0;
  virtual void OnInUseTallySignalCleared(unsigned keysetIndex) = 0;
  // A null conference empties the name and the marks (changed).
  virtual void OnConferenceUpdated(unsigned keysetIndex, const FCSharedPtr<Presence::Conference>& conference,
                                   bool& changed) = 0;
  virtual void ShowConferenceLoading(unsigned keysetIndex) = 0;
  virtual void ShowConferenceNotAvailable(unsigned keysetIndex) = 0;
  virtual void SetHiddenChannelName(unsigned keysetIndex, const std::string& name, bool& changed) = 0;
  virtual void ShowGPIOCallKeyAssignments(unsigned keysetIndex, int first, int second) = 0;
  virtual void ShowGPIOTalkKeyAssignments(unsigned keysetIndex, int first, int second) = 0;
  virtual void OnUpdateProgramAssigned(unsigned keysetIndex, bool assigned) = 0;
  virtual void OnDisplayIFBForConf(unsigned keysetIndex, bool ifb) = 0;
  virtual void OnSetLevel(unsigned keysetIndex, int level) = 0;
  virtual void OnMute(unsigned keysetIndex, bool muted) = 0;
  virtual void ShowOverlayMessage(unsigned keysetIndex, const std::string& text, const std::string& alternate) = 0;
  virtual void HideOverlayMessage(unsigned keysetIndex) = 0;
  // Paints the keyset's view (makes it visible first when it is not).
  virtual void Update(unsigned keysetIndex, MDisplay& display) = 0;
  virtual void ShowHeadphoneLimiter(unsigned keysetIndex, bool on) = 0;
  virtual void ShowLink(unsigned keysetIndex, const ZELLinkStatusUpdateEvent& event) = 0;
  virtual void ShowStack(unsigned keysetIndex, const ZELStackStatusUpdateEvent& event) = 0;
  virtual void ShowPair(unsigned keysetIndex, const ZELPairStatusUpdateEvent& event) = 0;
  virtual void ShowRMK(unsigned keysetIndex, bool on) = 0;
  virtual void ShowWarning(unsigned keysetIndex, bool on) = 0;
  // Ends every blink (names shown again) and sets the views' visible flag
  // without painting.
  virtual void SetVisible(bool visible) = 0;
  // Bars 0 to 5 (-1 none); changed when they differ from the shown ones.
  virtual void ShowSignalStrength(unsigned keysetIndex, int bars, bool& changed) = 0;
  // The view that shows the keyset.
  virtual MPanel& GetView(unsigned keysetIndex) = 0;
};

// A label of a fixed size whose top-left corner is given.
class RectLabel : public MLabel {
 public:
  RectLabel(int width, int height) : m_width(width), m_height(height) {}
  void SetPosition(int x, int y) { rect.Set(x, y, x + m_width, y + m_height); }

 private:
  int m_width;
  int m_height;
};

// A dotted line over the whole width of its rectangle, on its middle row.
class MSeparatorLine : public MComponent {
 public:
  using MComponent::MComponent;
  void OnPaint(MDisplay& display) override;
};

// The call indication of a row: "Call" in a large font (default mode), or
// the names of the calling conferences in turn.
class CallersIDLabel : public MLabel {
 public:
  explicit CallersIDLabel(const IConferenceNames& names);
  // A conference calls (set) or stops calling. A conference the presence
  // model no longer has (an IP event and a UI event crossing) is logged and
  // ignored.
  void SetCaller(bool set, const Presence::ConferenceKey& key);
  // Default mode shows "Call" at size 24; otherwise size 12, caller names.
  void SetDefaultMode(bool on);
  bool IsDefaultMode() const { return m_defaultMode; }
  void SetActive(bool on) { m_active = on; }
  bool IsActive() const { return m_active; }
  // Shows the current caller (or "Call") and moves on; true when the
  // picture changes.
  bool ShowNext();
  // True when it was visible.
  bool Hide();
  size_t CallerCount() const { return m_callers.size(); }

 private:
  const IConferenceNames& m_names;
  std::map<Presence::ConferenceKey, std::string> m_callers;
  Presence::ConferenceKey m_current;  // key of the next caller shown
  bool m_active = false;
  bool m_defaultMode = true;
};

// The normal screen of one display: two keysets.
class CDualConferenceView : public MPanel {
 public:
  CDualConferenceView(const IDisplaySettings& settings, const IConferenceNames& names);
  CDualConferenceView(const CDualConferenceView&) = delete;
  CDualConferenceView& operator=(const CDualConferenceView&) = delete;

  // Row 0 or 1 throughout.
  bool SetChannelName(unsigned row, const std::string& name);
  void OnConferenceUpdated(unsigned row, const FCSharedPtr<Presence::Conference>& conference, bool& changed);
  void ShowConferenceLoading(unsigned row);
  void ShowConferenceNotAvailable(unsigned row);
  void OnChannelProgramAssigned(unsigned row, bool assigned);
  void OnDisplayIFBForConf(unsigned row, bool ifb);
  void OnSetLevel(unsigned row, int level);
  void SetTallyActive(unsigned row, bool active) { m_rows[row].tallyActive = active; }
  CallersIDLabel& Caller(unsigned row) { return m_rows[row].caller; }
  void ShowHeadphoneLimiter(bool on) { m_limiter.visible = on; }
  void ShowOverlayMessage(const std::string& text, const std::string& alternate);
  void HideOverlayMessage();
  void ShowPair(int status);
  bool SetSignalLevel(int bars) { return m_signal.SetLevel(bars); }
  bool SetConnected(bool connected);
  bool OnCallBlinkingTick(int tick);
  bool OnInUseTallyBlinkingTick(int tick, bool steady);
  // Ends every blink: names and caller labels as when nothing blinks.
  void EndBlinking();

  // Read-outs for tests and dumps.
  const MLabel& Name(unsigned row) const { return m_rows[row].name; }
  const MLabel& StatusLine() const { return m_status; }
  const MLabel& Overlay() const { return m_overlay; }
  bool IsConnecting() const { return m_connecting; }

 private:
  struct Row {
    explicit Row(const IConferenceNames& names) : pgm(26, 10), ifb(26, 10), caller(names) {}
    MLabel name;
    RectLabel pgm;
    RectLabel ifb;
    MLevel level;
    CallersIDLabel caller;
    bool tallyActive = false;
    bool tallyHidden = false;
  };
  void UpdateConnectionState();

  const IDisplaySettings& m_settings;
  Row m_rows[2];
  MSeparatorLine m_separator;
  RectLabel m_limiter;
  MLabel m_status;
  MLabel m_overlay;
  MSignalStrength m_signal;
  MPairIcon m_pairIcon;
  MBrokenPairIcon m_brokenPairIcon;
  bool m_overlayActive = false;
  std::string m_overlayAlternate;
  bool m_connecting = false;
  bool m_connected = true;
  bool m_pairBlink = false;
};

// N views for 2N keysets. Keyset indexes from 2N on are fatal.
class DualConferenceKeysetViews : public KeysetViews {
 public:
  DualConferenceKeysetViews(unsigned viewCount, const IDisplaySettings& settings, const IConferenceNames& names);

  unsigned GetKeysetCount() const override { return static_cast<unsigned>(m_views.size()) * 2; }
  bool OnCallBlinkingTickEvent(unsigned keysetIndex, unsigned displayIndex, const fcEvent& tick) override;
  bool OnInUseTallyBlinkingTickEvent(unsigned keysetIndex, const fcEvent& tick, bool steady) override;
  bool SetConnected(bool connected) override;
  void OnCallKey(unsigned keysetIndex, bool pressed) override;
  void OnCallSignalSet(unsigned keysetIndex, const Presence::ParticipantKey& from) override;
  void OnCallSignalCleared(unsigned keysetIndex, const Presence::ParticipantKey& from) override;
  void OnCallersUpdated(unsigned keysetIndex, const std::vector<Presence::ParticipantKey>& callers) override;
  void OnCallSignalSet(unsigned keysetIndex, const Presence::ConferenceKey& caller) override;
  void OnCallSignalCleared(unsigned keysetIndex, const Presence::ConferenceKey& caller) override;
  void OnInUseTallySignalSet(unsigned keysetIndex) override;
  void OnInUseTallySignalCleared(unsigned keysetIndex) override;
  void OnConferenceUpdated(unsigned keysetIndex, const FCSharedPtr<Presence::Conference>& conference,
                           bool& changed) override;
  void ShowConferenceLoading(unsigned keysetIndex) override;
  void ShowConferenceNotAvailable(unsigned keysetIndex) override;
  void SetHiddenChannelName(unsigned keysetIndex, const std::string& name, bool& changed) override;
  void ShowGPIOCallKeyAssignments(unsigned keysetIndex, int first, int second) override;
  void ShowGPIOTalkKeyAssignments(unsigned keysetIndex, int first, int second) override;
  void OnUpdateProgramAssigned(unsigned keysetIndex, bool assigned) override;
  void OnDisplayIFBForConf(unsigned keysetIndex, bool ifb) override;
  void OnSetLevel(unsigned keysetIndex, int level) override;
  void OnMute(unsigned keysetIndex, bool muted) override;
  void ShowOverlayMessage(unsigned keysetIndex, const std::string& text, const std::string& alternate) override;
  void HideOverlayMessage(unsigned keysetIndex) override;
  void Update(unsigned keysetIndex, MDisplay& display) override;
  void ShowHeadphoneLimiter(unsigned keysetIndex, bool on) override;
  void ShowLink(unsigned keysetIndex, const ZELLinkStatusUpdateEvent& event) override;
  void ShowStack(unsigned keysetIndex, const ZELStackStatusUpdateEvent& event) override;
  void ShowPair(unsigned keysetIndex, const ZELPairStatusUpdateEvent& event) override;
  void ShowRMK(unsigned keysetIndex, bool on) override;
  void ShowWarning(unsigned keysetIndex, bool on) override;
  void SetVisible(bool visible) override;
  void ShowSignalStrength(unsigned keysetIndex, int bars, bool& changed) override;
  MPanel& GetView(unsigned keysetIndex) override;

  CDualConferenceView& View(unsigned keysetIndex);

 private:
  std::vector<std::unique_ptr<CDualConferenceView>> m_views;
};

// The keyset views of a board with N displays (the beltpack: 1).
template <unsigned N>
class DualConferencesKeysetView : public DualConferenceKeysetViews {
 public:
  DualConferencesKeysetView(const IDisplaySettings& settings, const IConferenceNames& names)
      : DualConferenceKeysetViews(N, settings, names) {}
};
