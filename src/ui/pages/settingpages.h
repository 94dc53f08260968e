// The pages of settings that are one choice among a few values: display and
// key brightness, display rotation, screen saver mode, vibrate on call. Each
// entry stands for one value; the entry whose value is in force carries the
// mark, choosing an entry sets its value, and Action (a role setting that
// arrived) chooses the matching entry as if the user had. The owner of the
// setting is reached through a narrow interface, so a page never knows the
// controller behind it.
#pragma once

#include <functional>
#include <vector>

#include "ui/menu/menuhandler.h"

// One setting as a page sees it.
class IChoiceSetting {
 public:
  virtual ~IChoiceSetting() = default;
  virtual int Get() = 0;
  virtual void Set(int value) = 0;
};

// An IChoiceSetting made of two functions.
class FunctionChoiceSetting : public IChoiceSetting {
 public:
  FunctionChoiceSetting(std::function<int()> get, std::function<void(int)> set)
      : m_get(std::move(get)), m_set(std::move(set)) {}
  int Get() override { return m_get(); }
  void Set(int value) override { m_set(value); }

 private:
  std::function<int()> m_get;
  std::function<void(int)> m_set;
};

class ChoiceSettingPage : public MenuHandler {
 public:
  // One entry: its callback slot and the value it stands for.
  struct Choice {
    const MenuCallback* slot;
    int value;
  };
  static constexpr size_t kMaxChoices = 5;

  // Applies the entry of that value; any other value is ignored.
  virtual void Action(int value);

 protected:
  ChoiceSettingPage(IChoiceSetting& setting, std::vector<Choice> choices);

 private:
  template <size_t I>
  static bool Dispatch(MenuHandler& handler, TCallbackParams& params);
  bool Handle(size_t index, TCallbackParams& params);

  IChoiceSetting& m_setting;
  std::vector<Choice> m_choices;
};

// "OLED Brightness": High 255, Medium 170, Low 85.
class DisplayBrightnessMenu : public ChoiceSettingPage {
 public:
  explicit DisplayBrightnessMenu(IChoiceSetting& brightness);
};

// "Key Brightness": High/Low 0, High/Off 1, Low/Off 2, Off/Off 3.
class KeyBrightnessMenu : public ChoiceSettingPage {
 public:
  explicit KeyBrightnessMenu(IChoiceSetting& keyBrightness);
};

// "Rotate Display": Enabled 1 (flipped), Disabled 0.
class FlippableDisplayMenu : public ChoiceSettingPage {
 public:
  explicit FlippableDisplayMenu(IChoiceSetting& flipped);
};

// "Screensaver": Disabled 0, Hostname 1, Channel 2, Role 3, Blank 4.
class ScreenSaverMenu : public ChoiceSettingPage {
 public:
  explicit ScreenSaverMenu(IChoiceSetting& mode);
};

// "Vibrate On Call": one callback, the entry's value (On 1, Off 0) is the
// choice.
class VibrationModeMenu : public MenuHandler {
 public:
  explicit VibrationModeMenu(IChoiceSetting& vibrateOnCall);
  void Action(int value);

 private:
  static bool SetVibrationCb(MenuHandler& handler, TCallbackParams& params);
  IChoiceSetting& m_setting;
};

class RoleMenuRegistry;

// The settings behind the display's pages; each outlives them.
struct DisplaySettingChoices {
  IChoiceSetting& displayBrightness;
  IChoiceSetting& rotateDisplay;
  IChoiceSetting& screenSaver;
};

// The display's InitMenus step (the application's, over the display
// controller that applies the settings): registers "OLED Brightness",
// "Rotate Display" and "Screensaver" (a second registration of a type is
// fatal) and their Actions with the role registry (may be null), so that
// role settings reach them. "Key Brightness" and "Vibrate On Call" belong
// to the UI controllers, which register them with their own settings.
void RegisterDisplaySettingMenus(MenuFactory& factory, RoleMenuRegistry* roles, const DisplaySettingChoices& choices);
