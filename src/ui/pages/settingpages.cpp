/*
 * Implements menu pages whose entries each stand for one value of a setting. The concrete pages
 * only supply a table of callback slots and values; the base class binds each slot to a Dispatch
 * instance that leads to Handle with the entry's index. Queries compare with the live setting and
 * applies write to it, so no page keeps a copy of the value. Role settings enter through Action,
 * which goes by way of ActionOn instead of writing the setting directly.
 */
#include "ui/pages/settingpages.h"

#include <cassert>
#include <utility>

#include "core/roles/rolemenus.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/pageregistration.h"

// The callback signature carries no entry index, so each index gets its own instantiation. The
// cast relies on the handler being the page that bound the callback.
template <size_t I>
bool ChoiceSettingPage::Dispatch(MenuHandler& handler, TCallbackParams& params) {
  return static_cast<ChoiceSettingPage&>(handler).Handle(I, params);
}

ChoiceSettingPage::ChoiceSettingPage(IChoiceSetting& setting, std::vector<Choice> choices)
    : m_setting(setting), m_choices(std::move(choices)) {
  // One instance per possible index. Raising kMaxChoices also needs a further Dispatch here, or
  // the added table places would hold no callback.
  static const CallbackFn kDispatch[kMaxChoices] = {&Dispatch<0>, &Dispatch<1>, &Dispatch<2>, &Dispatch<3>,
                                                    &Dispatch<4>};
  assert(m_choices.size() <= kMaxChoices && "m_choices.size() <= kMaxChoices");
  for (size_t i = 0; i < m_choices.size(); ++i) BindCallback(*m_choices[i].slot, kDispatch[i]);
}

// The mark follows from an exact comparison. With a brightness of 170 only Medium answers as
// current; with 200 no entry does.
bool ChoiceSettingPage::Handle(size_t index, TCallbackParams& params) {
  const int value = m_choices[index].value;
  switch (params.op) {
    case kQuery:
      params.current = m_setting.Get() == value;
      return true;
    case kApply:
      m_setting.Set(value);
      return true;
    default:
      return false;
  }
}

// Looks for an exact match, so a brightness of 100 from a role changes nothing and is not rounded
// to the nearest entry.
void ChoiceSettingPage::Action(int value) {
  for (const Choice& choice : m_choices) {
    if (choice.value == value) {
      ActionOn(choice.slot);
      return;
    }
  }
}

// These numbers are both written to the setting and matched by Action, so changing one also
// changes which role value selects the entry.
DisplayBrightnessMenu::DisplayBrightnessMenu(IChoiceSetting& brightness)
    : ChoiceSettingPage(brightness, {{&menucb::DisplayBrightnessMenu::SetHighCb, 255},
                                     {&menucb::DisplayBrightnessMenu::SetMediumCb, 170},
                                     {&menucb::DisplayBrightnessMenu::SetLowCb, 85}}) {}

KeyBrightnessMenu::KeyBrightnessMenu(IChoiceSetting& keyBrightness)
    : ChoiceSettingPage(keyBrightness, {{&menucb::KeyBrightnessMenu::SetHighLowCb, 0},
                                        {&menucb::KeyBrightnessMenu::SetHighOffCb, 1},
                                        {&menucb::KeyBrightnessMenu::SetLowOffCb, 2},
                                        {&menucb::KeyBrightnessMenu::SetOffOffCb, 3}}) {}

FlippableDisplayMenu::FlippableDisplayMenu(IChoiceSetting& flipped)
    : ChoiceSettingPage(flipped, {{&menucb::FlippableDisplayMenu::SetEnabledCb, 1},
                                  {&menucb::FlippableDisplayMenu::SetDisabledCb, 0}}) {}

ScreenSaverMenu::ScreenSaverMenu(IChoiceSetting& mode)
    : ChoiceSettingPage(mode, {{&menucb::ScreenSaverMenu::SetDisabledCb, 0},
                               {&menucb::ScreenSaverMenu::SetHostnameCb, 1},
                               {&menucb::ScreenSaverMenu::SetChannelCb, 2},
                               {&menucb::ScreenSaverMenu::SetRoleCb, 3},
                               {&menucb::ScreenSaverMenu::SetBlankCb, 4}}) {}

VibrationModeMenu::VibrationModeMenu(IChoiceSetting& vibrateOnCall) : m_setting(vibrateOnCall) {
  BindCallback(menucb::VibrationModeMenu::SetVibrationCb, &VibrationModeMenu::SetVibrationCb);
}

bool VibrationModeMenu::SetVibrationCb(MenuHandler& handler, TCallbackParams& params) {
  IChoiceSetting& setting = static_cast<VibrationModeMenu&>(handler).m_setting;
  // The entry's value is its choice: On 1, Off 0.
  const int value = params.extra != 0 ? 1 : 0;
  switch (params.op) {
    case kQuery:
      // Both sides are reduced to 0 or 1 first. A stored 5 therefore marks On, where a plain
      // comparison with 1 would mark neither entry.
      params.current = (setting.Get() != 0 ? 1 : 0) == value;
      return true;
    case kApply:
      setting.Set(value);
      return true;
    default:
      return false;
  }
}

// Any non-zero value selects On, unlike ChoiceSettingPage::Action, which ignores values without an
// entry.
void VibrationModeMenu::Action(int value) { ActionOn(&menucb::VibrationModeMenu::SetVibrationCb, value != 0 ? 1 : 0); }

// The pages keep references to the settings, not to the choices struct, which may be temporary.
// Without a role registry the pages are still registered. The actions capture plain page pointers,
// so they must not be called once the pages are destroyed.
void RegisterDisplaySettingMenus(MenuFactory& factory, RoleMenuRegistry* roles, const DisplaySettingChoices& choices) {
  auto* display = RegisterNewPage(factory, new DisplayBrightnessMenu(choices.displayBrightness));
  auto* rotate = RegisterNewPage(factory, new FlippableDisplayMenu(choices.rotateDisplay));
  auto* saver = RegisterNewPage(factory, new ScreenSaverMenu(choices.screenSaver));
  if (roles == nullptr) return;
  roles->Register(kDisplayBrightnessMenu, [display](int, int32_t v) { display->Action(v); });
  roles->Register(kFlippableDisplayMenu, [rotate](int, int32_t v) { rotate->Action(v); });
  roles->Register(kScreenSaverMenu, [saver](int, int32_t v) { saver->Action(v); });
}
