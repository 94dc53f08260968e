// The run-time menu: ModelMenuEntry nodes built from the static records,
// carrying what changes while the station runs (live labels, visibility, the
// current value, cursor and window of each list, run-time entries), and
// MenuManager, which builds whole trees with the pages of a MenuFactory,
// keeps them by their root labels and adds sorted run-time entries.
//
// Every live node is in one process-wide id map, so pages and the
// controller name nodes by id. Ids come from a process-wide counter from 1
// and are never reused; 0 and 0xFFFFFFFF never name a node.
// Thread rules: nodes and the id map have no lock of their own; every access
// runs under the menu controller's lock, except the building of the trees at
// start-up before other threads use them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "twfc/fcstring.h"
#include "ui/menu/menuentries.h"
#include "ui/menu/menuhandler.h"

// Label order of sorted run-time entries: "Conf 2" < "Conf 10" < "conf 11".
// Digit runs compare as numbers, a digit before a non-digit, other
// characters by byte, a text that ends first sorts first.
int NaturalCompare(const FCString& a, const FCString& b);
// Both labels lowered, then NaturalCompare < 0.
bool MenuLabelLess(const FCString& a, const FCString& b);

class ModelMenuEntry {
 public:
  static constexpr unsigned SORT_NOT_USING_INDEX = 0;
  static constexpr unsigned kCurrentRootId = 0xFFFFFFFFu;

  // A node under parent (null: a root, which is its own parent), registered
  // in the id map and in the handler's id set. lock: the menu lock its
  // page's locking operations take (null in tests without a controller).
  ModelMenuEntry(ModelMenuEntry* parent, const FCString& label, const MenuCallback* callback, MenuHandler* handler,
                 MenuLock* lock);
  // Deletes the children first (each gets opCode 128), then leaves the id
  // map and the handler's id set.
  ~ModelMenuEntry();
  ModelMenuEntry(const ModelMenuEntry&) = delete;
  ModelMenuEntry& operator=(const ModelMenuEntry&) = delete;

  static ModelMenuEntry* GetById(unsigned id);
  // Fatal for an id that names no node.
  static ModelMenuEntry* GetParentOf(unsigned id);
  // The node operations by id; false (logged) for an unknown id.
  static bool SetHilight(unsigned id, unsigned childId);
  static bool ChangeSelectionMode(unsigned id, int mode);
  // Nodes alive in the id map (tests and diagnostics).
  static size_t LiveCount();

  // A deep copy of a template under a new parent (appended by the caller):
  // new ids, then the created notification (opCode 64).
  static ModelMenuEntry* CopyTemplate(const ModelMenuEntry& source, ModelMenuEntry* parent);

  // Calls the callback (false without one).
  bool Call(MenuHandler::TCallbackParams& params);
  // Params for an operation on this node: value, node, label, font type,
  // state.
  MenuHandler::TCallbackParams MakeParams(int op, int argument) const;

  void SetVisible(bool visible);
  // Becomes its parent's cursor and current entry.
  void Select();
  // opCode 4 and copying back what the page reports; true when anything
  // changed.
  bool Refresh();
  // Refreshes this node and every descendant; with a non-zero mask a change
  // re-sorts the siblings of a sorted parent.
  bool RefreshRecursive(int mask);
  // The child named by the cursor, else the first child, else null.
  ModelMenuEntry* GetSelectedChild() const;
  // Index of the first visible child at the top id (any visible child while
  // the top id is 0); children.size() when there is none.
  size_t GetIteratorOfFirstVisible() const;
  void DeleteChildren();
  // Deletes the child with that id (its subtree first); false when it is not
  // a child.
  bool RemoveChild(unsigned id);
  // True when this node is the given node or lies below it. Fatal for an id
  // that names no node.
  bool HasMenuEntryInChilds(unsigned id) const;
  ModelMenuEntry* FindChild(unsigned id) const;
  bool HasVisibleChild() const;
  // Leaves the id map and the page's id set (with the subtree) and forgets
  // the parent: a dynamic parent keeps its static children as templates.
  void DetachAsTemplate();
  // Sorts the children from the sort start: by index when the child there
  // has one, else by label.
  void SortChildren();

  unsigned GetId() const { return m_id; }
  ModelMenuEntry* GetParent() const { return m_parent; }
  bool IsRoot() const { return m_parent == this; }
  std::vector<ModelMenuEntry*>& Children() { return m_children; }
  const std::vector<ModelMenuEntry*>& Children() const { return m_children; }
  MenuHandler* GetHandler() const { return m_handler; }
  const MenuCallback* GetCallback() const { return m_callback; }
  const FCString& GetLabel() const { return m_label; }
  void SetLabel(const FCString& label) { m_label = label; }
  bool IsVisible() const { return m_visible; }

  unsigned currentId = 0;
  unsigned cursorId = 0;
  unsigned topId = 0;
  int value = 0;
  int fontSize = 14;
  uint8_t fontType = 0;
  unsigned index = SORT_NOT_USING_INDEX;
  int selectionMode = TMenuEntries::kSingleChoice;
  int state = 0;
  bool dirty = true;
  bool defaultMark = false;
  bool sortedChildren = false;
  unsigned sortStart = 0;
  bool dynamicParent = false;

 private:
  void Unregister();

  unsigned m_id;
  std::vector<ModelMenuEntry*> m_children;  // owned, in display order
  ModelMenuEntry* m_parent;
  MenuHandler* m_handler;
  MenuLock* m_lock;
  FCString m_label;
  bool m_visible = true;
  const MenuCallback* m_callback;
  bool m_registered = true;
};

class MenuController;

class MenuManager {
 public:
  // owner: where timed refreshes are registered and whose lock the pages
  // take (null in tests of the manager alone).
  explicit MenuManager(MenuController* owner) : m_owner(owner) {}
  ~MenuManager();
  MenuManager(const MenuManager&) = delete;
  MenuManager& operator=(const MenuManager&) = delete;

  // Builds a tree and keeps it under its root label; false (logged) when the
  // root cannot be built.
  bool AddMenuTree(MenuFactory& factory, int32_t platform, const TMenuEntries& root);
  // Null (logged) for a name that is not kept.
  void SetCurrentMenuTree(const FCString& name);
  ModelMenuEntry* GetCurrentMenu() const { return m_current; }
  ModelMenuEntry* GetTree(const FCString& name) const;

  // Builds one record and its children; null when no page claims its
  // callback or its query says it does not apply. currentId: set when the
  // query marked the node current.
  ModelMenuEntry* CreateMenu(ModelMenuEntry* parent, MenuFactory& factory, int32_t platform, const TMenuEntries& record,
                             unsigned& currentId);
  // A run-time entry under parent, its children deep copies of the
  // templates; inserted sorted from sortStart (by index when index is
  // given) or appended. Null when the page's query says it does not apply.
  ModelMenuEntry* AddEntry(ModelMenuEntry* parent, MenuHandler* handler, NewEntryDelegate& delegate,
                           const TMenuEntries& record, const std::vector<ModelMenuEntry*>& templates, bool sorted,
                           unsigned sortStart, const unsigned* index);
  // Puts the cursor and current entry of every list back on its
  // default-selected entry that has children.
  void ResetToDefault();

 private:
  ModelMenuEntry* CreateEntry(ModelMenuEntry* parent, MenuHandler* handler, NewEntryDelegate& delegate,
                              const TMenuEntries& record, unsigned& currentId);
  void CreateMenuTreeRecursive(ModelMenuEntry* parent, MenuFactory& factory, int32_t platform,
                               const TMenuEntries& record);
  MenuLock* Lock() const;

  MenuController* m_owner;
  ModelMenuEntry* m_current = nullptr;
  std::map<FCString, ModelMenuEntry*> m_trees;
};
