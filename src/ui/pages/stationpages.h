// The station name editor ("Name Edit" under "Hostname") and "Reset Now".
// The owners of the station name, of the list of known hosts and of the
// reset are reached through narrow interfaces.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/menu/entrywidgets.h"
#include "ui/menu/menuhandler.h"
#include "ui/menu/pagesupport.h"

// Where the station name lives.
class IStationNameStore {
 public:
  virtual ~IStationNameStore() = default;
  // The stored name, at most 16 characters.
  virtual std::string GetStationName() = 0;
  // Stores the name; the store trims it and announces the change
  // ("uiStationNameChange"), on which the page shows what was stored.
  virtual void SetStationName(const std::string& name) = 0;
};

// The hosts the station knows of (the servers page keeps them).
class IKnownHosts {
 public:
  virtual ~IKnownHosts() = default;
  virtual bool HasHostNamed(const std::string& name) = 0;
};

class StationNameMenu : public MenuHandler {
 public:
  static constexpr int kMaxNameChars = 16;

  StationNameMenu(IStationNameStore& store, IKnownHosts& hosts);
  // A locked page shows the name and refuses editing.
  void SetEditable(bool editable) { m_editable = editable; }
  // The stored name changed ("uiStationNameChange").
  void OnStationNameChange();
  // Subscribes OnStationNameChange to its event for the life of the page.
  void Subscribe();
  const CEntryComponent& GetEditor() const { return m_editor; }

 private:
  class EditName : public CStationEntryComponent {
   public:
    explicit EditName(StationNameMenu& parent) : m_parent(parent) {}
    bool IsValueAccepted(const std::string& text) override;
    void Apply(const std::string& text) override;

   private:
    StationNameMenu& m_parent;
  };

  static bool EditNameCb(MenuHandler& handler, TCallbackParams& params);
  void Load();

  IStationNameStore& m_store;
  IKnownHosts& m_hosts;
  EditName m_editor;
  bool m_editable = true;
  std::unique_ptr<PageEventSubscription> m_nameChange;
};

// "Reset Now": shows "Resetting..." and then, on the UI thread, resets the
// station to its defaults and reboots it.
class ResetToDefaultsMenu : public MenuHandler {
 public:
  typedef std::function<void(std::function<void()>)> Poster;
  // reset: the UI controller's reset to defaults; post: hands work to the UI
  // thread after this callback (and its menu lock) is done.
  ResetToDefaultsMenu(std::function<void()> reset, Poster post);

 private:
  static bool ProcessActionCb(MenuHandler& handler, TCallbackParams& params);
  std::function<void()> m_reset;
  Poster m_post;
};

// The application's InitMenus step: registers "Name Edit" (a second
// registration is fatal), subscribed to "uiStationNameChange", and returns
// it. hosts: the servers page, whose known host names a new name must not
// take. "Reset Now" belongs to the beltpack's UI controller, which resets.
StationNameMenu* RegisterStationNameMenu(MenuFactory& factory, IStationNameStore& store, IKnownHosts& hosts);
