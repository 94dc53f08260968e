/*
 * Keeps trees of menu nodes, builds them from TMenuEntries records and changes them at run time.
 * CreateMenu finds the handler for a record and CreateEntry asks its callback whether the entry
 * applies, makes the node and lets a delegate fill in the children, which for a static tree leads
 * back to CreateMenu for each child record. Children of a dynamic record are taken out again as
 * unregistered templates, and AddEntry later copies such templates under a new node. Callbacks get
 * a parameter block filled with the present state, and what they leave in it is read back. Nodes
 * refer to their cursor, current and top child by id, with 0 for none, and a shared map turns ids
 * into pointers.
 */
#include "ui/menu/menumodel.h"

#include <algorithm>
#include <atomic>
#include <boost/assert.hpp>
#include <cctype>
#include <functional>
#include <unordered_map>

#include "twfc/fctrace.h"
#include "ui/menu/menucontroller.h"

namespace {

// Every live node by id. Guarded by the menu lock (see the header).
std::unordered_map<unsigned, ModelMenuEntry*>& MenuMap() {
  // A function-local static is built on first use, so a node made during static initialisation
  // elsewhere still finds a working map.
  static std::unordered_map<unsigned, ModelMenuEntry*> sMenuMap;
  return sMenuMap;
}

std::atomic<unsigned> g_nextMenuId{1};

unsigned NextMenuId() {
  unsigned id = g_nextMenuId.fetch_add(1);
  // 0 and 0xFFFFFFFF never name a node; the counter would need four billion
  // nodes to get there.
  while (id == 0 || id == ModelMenuEntry::kCurrentRootId) id = g_nextMenuId.fetch_add(1);
  return id;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

FCString Lowered(const FCString& s) {
  FCString out(s);
  // tolower is undefined for negative values other than EOF, so bytes above 0x7F have to go
  // through unsigned char where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Labels are ignored when byIndex is set. Both callers choose the mode once for a whole range,
// because switching it between pairs would give no consistent order.
bool ChildLess(const ModelMenuEntry* a, const ModelMenuEntry* b, bool byIndex) {
  if (byIndex) return a->index < b->index;
  return MenuLabelLess(a->GetLabel(), b->GetLabel());
}

}  // namespace

// Returns -1, 0 or 1, with digit runs compared by value: "Disc 2" comes before "Disc 10" because
// the runs are 1 and 2 digits long. Different strings can compare equal, as "Disc 02" and "Disc 2"
// do.
int NaturalCompare(const FCString& a, const FCString& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compare the digit runs as numbers without converting: skip leading
      // zeros, then the longer run is the larger number.
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') ++si;
      while (sj < b.size() && b[sj] == '0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      // The runs have equal length here, so the first differing digit decides. A run of zeros only
      // has length 0 after the skipping and equals any other such run.
      for (size_t k = 0; k < ei - si; ++k) {
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
      }
      // Both positions move past at least one digit, even for a run of zeros, so the loop makes
      // progress.
      i = ei;
      j = ej;
      continue;
    }
    // A digit sorts before any other character, even one with a smaller byte value: "a1" comes
    // before "a b" although a space is less than '1'.
    if (IsDigit(a[i]) != IsDigit(b[j])) return IsDigit(a[i]) ? -1 : 1;
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  // One string is used up and the rest matched, so the one with characters left is the larger:
  // "Disc" comes before "Disc 1".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool MenuLabelLess(const FCString& a, const FCString& b) { return NaturalCompare(Lowered(a), Lowered(b)) < 0; }

// A null parent makes the node its own parent, so a walk up through m_parent meets no null and has
// to stop at IsRoot(). The constructor does not put the node into the parent's child list; whoever
// creates it must do that.
ModelMenuEntry::ModelMenuEntry(ModelMenuEntry* parent, const FCString& label, const MenuCallback* callback,
                               MenuHandler* handler, MenuLock* lock)
    : m_id(NextMenuId()),
      m_parent(parent != nullptr ? parent : this),
      m_handler(handler),
      m_lock(lock),
      m_label(label),
      m_callback(callback) {
  MenuMap()[m_id] = this;
  if (m_handler != nullptr) m_handler->AddNode(m_id, lock);
}

// Sends kDestroyed for the descendants but not for the node itself; DeleteChildren and RemoveChild
// send that before they delete. Detached templates have left the map already and skip the second
// step.
ModelMenuEntry::~ModelMenuEntry() {
  DeleteChildren();
  if (m_registered) {
    BOOST_ASSERT_MSG(MenuMap().find(m_id) != MenuMap().end(), "sMenuMap.find(m_id) != sMenuMap.end()");
    Unregister();
  }
}

void ModelMenuEntry::Unregister() {
  MenuMap().erase(m_id);
  if (m_handler != nullptr) m_handler->RemoveNode(m_id);
  // Clearing the flag keeps the destructor from unregistering a second time and keeps
  // DeleteChildren from calling the page for this node.
  m_registered = false;
}

ModelMenuEntry* ModelMenuEntry::GetById(unsigned id) {
  auto it = MenuMap().find(id);
  return it == MenuMap().end() ? nullptr : it->second;
}

// The id must belong to a registered node, unlike in GetById, which answers null for an unknown
// one. For a root the result is the root itself.
ModelMenuEntry* ModelMenuEntry::GetParentOf(unsigned id) {
  auto it = MenuMap().find(id);
  BOOST_ASSERT_MSG(it != MenuMap().end(), "sMenuMap.find(id) != sMenuMap.end()");
  return it->second->m_parent;
}

bool ModelMenuEntry::SetHilight(unsigned id, unsigned childId) {
  ModelMenuEntry* node = GetById(id);
  if (node == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "ZEL-Controllers", "ModelMenuEntry::SetHilight sMenuMap.find(id) = sMenuMap.end().");
    return false;
  }
  // Only currentId changes; the cursor stays where it is. Select() moves both together.
  node->currentId = childId;
  node->dirty = true;
  return true;
}

bool ModelMenuEntry::ChangeSelectionMode(unsigned id, int mode) {
  ModelMenuEntry* node = GetById(id);
  if (node == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "ZEL-Controllers",
             "ModelMenuEntry::ChangeSelectionMode sMenuMap.find(id) = sMenuMap.end().");
    return false;
  }
  node->selectionMode = mode;
  node->dirty = true;
  return true;
}

// Counts the registered nodes of every tree. Templates are not included, since detaching takes
// them out of the map.
size_t ModelMenuEntry::LiveCount() { return MenuMap().size(); }

// Copies a whole subtree. The copy gets a new id and takes the lock of its new parent. Cursor, top
// position and sort index are not taken over. The caller has to put the returned node into the
// parent's child list; the recursion does so for the levels below.
ModelMenuEntry* ModelMenuEntry::CopyTemplate(const ModelMenuEntry& source, ModelMenuEntry* parent) {
  ModelMenuEntry* copy = new ModelMenuEntry(parent, source.m_label, source.m_callback, source.m_handler,
                                            parent != nullptr ? parent->m_lock : source.m_lock);
  copy->m_visible = source.m_visible;
  copy->value = source.value;
  copy->fontSize = source.fontSize;
  copy->fontType = source.fontType;
  copy->selectionMode = source.selectionMode;
  copy->state = source.state;
  copy->defaultMark = source.defaultMark;
  copy->sortedChildren = source.sortedChildren;
  copy->sortStart = source.sortStart;
  copy->dynamicParent = source.dynamicParent;
  // Children are copied before the kCreated call, so the page sees the node with its subtree
  // complete, and inner nodes are announced before outer ones.
  for (const ModelMenuEntry* child : source.m_children) copy->m_children.push_back(CopyTemplate(*child, copy));
  MenuHandler::TCallbackParams params = copy->MakeParams(MenuHandler::kCreated, 0);
  params.applicable = copy->m_visible;
  // MakeParams does not fill in current. Setting it here lets a node without a callback, or a page
  // that leaves the field alone, keep the template's mark.
  params.current = copy->defaultMark;
  copy->Call(params);
  copy->defaultMark = params.current;
  copy->state = params.state;
  if (!params.applicable) {
    copy->SetVisible(false);
  } else if (params.current && !copy->IsRoot()) {
    copy->Select();
  }
  return copy;
}

// Returns false and leaves params untouched when there is no callback or handler, so the values
// set beforehand stand as the answer.
bool ModelMenuEntry::Call(MenuHandler::TCallbackParams& params) {
  if (m_callback == nullptr || m_handler == nullptr) return false;
  return m_handler->Invoke(m_callback, params);
}

// Filling in the present state means that a field the page does not touch reads back as unchanged,
// which Refresh relies on to detect changes.
MenuHandler::TCallbackParams ModelMenuEntry::MakeParams(int op, int argument) const {
  MenuHandler::TCallbackParams params;
  params.op = op;
  params.argument = argument;
  params.extra = value;
  params.pEntry = const_cast<ModelMenuEntry*>(this);
  params.text = m_label;
  params.applicable = m_visible;
  params.fontType = fontType;
  params.state = state;
  return params;
}

void ModelMenuEntry::SetVisible(bool visible) {
  if (visible == m_visible) return;
  m_visible = visible;
  // A root is its own parent, so the code below would clear its own cursor and mark it dirty.
  if (IsRoot()) return;
  if (!visible) {
    // The parent must not keep its cursor on a hidden child. With cursorId 0 GetSelectedChild
    // falls back to the first child, and with topId 0 the view starts at the first visible one.
    if (m_parent->cursorId == m_id) m_parent->cursorId = m_parent->topId = 0;
    if (m_parent->currentId == m_id) m_parent->currentId = 0;
  }
  m_parent->dirty = true;
}

void ModelMenuEntry::Select() {
  if (IsRoot()) return;
  m_parent->cursorId = m_parent->currentId = m_id;
  m_parent->dirty = true;
}

// Returns true if the page changed anything. A changed label, font or state is only reported
// through the result; visibility and cursor changes also mark the parent dirty.
bool ModelMenuEntry::Refresh() {
  if (m_callback == nullptr) return false;
  MenuHandler::TCallbackParams params = MakeParams(MenuHandler::kRefresh, 0);
  Call(params);
  bool changed = false;
  if (params.text != m_label) {
    m_label = params.text;
    changed = true;
  }
  if (params.fontType != fontType) {
    fontType = params.fontType;
    changed = true;
  }
  if (params.applicable != m_visible) {
    SetVisible(params.applicable);
    changed = true;
  }
  if (params.state != state) {
    state = params.state;
    changed = true;
  }
  // The cursor test keeps a page that reports current on every refresh from counting as a change
  // each time. A page that reports false does not take the cursor away.
  if (params.current && !IsRoot() && m_parent->cursorId != m_id) {
    m_parent->cursorId = m_parent->currentId = m_id;
    m_parent->dirty = true;
    changed = true;
  }
  return changed;
}

bool ModelMenuEntry::RefreshRecursive(int mask) {
  bool changed = Refresh();
  // A child's refresh may re-sort this node's children: walk a copy, and
  // only the ones still here.
  const std::vector<ModelMenuEntry*> children(m_children);
  for (ModelMenuEntry* child : children) {
    // The |= evaluates the call even when changed is already true, so a change in one child does
    // not stop its siblings from being refreshed.
    if (FindChild(child->m_id) != nullptr) changed |= child->RefreshRecursive(mask);
  }
  // Sorting happens on the way back up, after the subtree has its new labels. With mask 0 values
  // are refreshed but the order stays. A change below also counts here, since the children's
  // results are merged into changed.
  if (changed && mask != 0 && !IsRoot() && m_parent->sortedChildren) {
    m_parent->SortChildren();
    m_parent->dirty = true;
  }
  return changed;
}

void ModelMenuEntry::SortChildren() {
  // Children before sortStart keep their places. The test also protects the element access below
  // when the list is empty or too short.
  if (sortStart >= m_children.size()) return;
  // The first child of the sorted range decides for all of them, so a range should not mix indexed
  // and unindexed children.
  const bool byIndex = m_children[sortStart]->index != SORT_NOT_USING_INDEX;
  std::stable_sort(m_children.begin() + sortStart, m_children.end(),
                   [byIndex](const ModelMenuEntry* a, const ModelMenuEntry* b) { return ChildLess(a, b, byIndex); });
}

// Looks at direct children only. The early return reflects that 0 means "no child" in the id
// fields.
ModelMenuEntry* ModelMenuEntry::FindChild(unsigned id) const {
  if (id == 0) return nullptr;
  for (ModelMenuEntry* child : m_children) {
    if (child->m_id == id) return child;
  }
  return nullptr;
}

// cursorId can be 0 or still name a child that RemoveChild has deleted; both cases lead to the
// first child. Null means there are no children.
ModelMenuEntry* ModelMenuEntry::GetSelectedChild() const {
  ModelMenuEntry* child = FindChild(cursorId);
  if (child != nullptr) return child;
  return m_children.empty() ? nullptr : m_children.front();
}

bool ModelMenuEntry::HasVisibleChild() const {
  for (const ModelMenuEntry* child : m_children) {
    if (child->m_visible) return true;
  }
  return false;
}

// With topId 0 this is the first visible child, otherwise the child with that id, provided it is
// visible. A result equal to the number of children means none was found, so check it before
// indexing.
size_t ModelMenuEntry::GetIteratorOfFirstVisible() const {
  for (size_t i = 0; i < m_children.size(); ++i) {
    if (m_children[i]->m_visible && (topId == 0 || m_children[i]->m_id == topId)) return i;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, "ZEL-Controllers", "ModelMenuEntry::GetIteratorOfFirstVisible(): at end");
  return m_children.size();
}

void ModelMenuEntry::DeleteChildren() {
  std::vector<ModelMenuEntry*> children;
  // The list is emptied before any page is called, so a callback that looks at this node's
  // children does not meet nodes being deleted.
  children.swap(m_children);
  for (ModelMenuEntry* child : children) {
    // Grandchildren go first, so pages hear kDestroyed from the leaves upwards, and the child's
    // own destructor then has nothing left to delete.
    child->DeleteChildren();
    // Templates belong to no tree: their pages hear nothing of them.
    if (child->m_registered) {
      MenuHandler::TCallbackParams params = child->MakeParams(MenuHandler::kDestroyed, 0);
      child->Call(params);
    }
    delete child;
  }
  if (!children.empty()) dirty = true;
}

bool ModelMenuEntry::RemoveChild(unsigned id) {
  auto it = std::find_if(m_children.begin(), m_children.end(),
                         [id](const ModelMenuEntry* child) { return child->m_id == id; });
  if (it == m_children.end()) return false;
  ModelMenuEntry* child = *it;
  m_children.erase(it);
  child->DeleteChildren();
  // The node has left the child list but is still in the map, so the page can look it up by id
  // during this call. The delete below unregisters it.
  MenuHandler::TCallbackParams params = child->MakeParams(MenuHandler::kDestroyed, 0);
  child->Call(params);
  delete child;
  dirty = true;
  return true;
}

// The walk goes up, not down: the result is true when id names this node or one of its ancestors.
// The id must be registered. The id is compared before the root test, so the root itself can
// match.
bool ModelMenuEntry::HasMenuEntryInChilds(unsigned id) const {
  BOOST_ASSERT_MSG(MenuMap().find(id) != MenuMap().end(), "sMenuMap.find(id) != sMenuMap.end()");
  for (const ModelMenuEntry* node = this;; node = node->m_parent) {
    if (node->m_id == id) return true;
    if (node->IsRoot()) return false;
  }
}

// Takes the subtree out of the map and the handlers but keeps the child lists, which CopyTemplate
// walks later. Every node becomes its own parent, so nothing in a template points back into the
// live tree.
void ModelMenuEntry::DetachAsTemplate() {
  for (ModelMenuEntry* child : m_children) child->DetachAsTemplate();
  if (m_registered) Unregister();
  m_parent = this;
}

MenuManager::~MenuManager() {
  for (auto& tree : m_trees) {
    BOOST_ASSERT_MSG(tree.second != nullptr, "pModelMenuEntry != NULL");
    delete tree.second;
  }
}

MenuLock* MenuManager::Lock() const { return m_owner != nullptr ? &m_owner->GetMenuLock() : nullptr; }

// Trees are stored under the label of the record, not under a text the page may have put in its
// place. If no root node can be made, an existing tree of that name stays as it was.
bool MenuManager::AddMenuTree(MenuFactory& factory, int32_t platform, const TMenuEntries& root) {
  unsigned current = 0;
  ModelMenuEntry* node = root.IsTerminalNode() || !root.IsAllowedPlatform(platform)
                             ? nullptr
                             : CreateMenu(nullptr, factory, platform, root, current);
  if (node == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "ERROR: MenuManager::AddMenuTree [pModelMenuEntry = NULL].");
    return false;
  }
  auto it = m_trees.find(root.label);
  if (it != m_trees.end()) {
    // The new tree is complete before the old one goes, and m_current moves over first, so it does
    // not point to a deleted root.
    if (m_current == it->second) m_current = node;
    delete it->second;
    it->second = node;
  } else {
    m_trees[root.label] = node;
  }
  return true;
}

void MenuManager::SetCurrentMenuTree(const FCString& name) {
  // An unknown name leaves no current tree; the previous one is not kept.
  m_current = GetTree(name);
  if (m_current == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "ERROR: MenuManager::SetCurrentMenuTree [m_pCurrentMenu = NULL].");
  }
}

ModelMenuEntry* MenuManager::GetTree(const FCString& name) const {
  auto it = m_trees.find(name);
  return it == m_trees.end() ? nullptr : it->second;
}

namespace {

// Builds the static children of a record while its tree is built.
class TreeBuildingDelegate : public NewEntryDelegate {
 public:
  using Builder = std::function<void(ModelMenuEntry*)>;
  explicit TreeBuildingDelegate(Builder build) : m_build(std::move(build)) {}
  void OnEntryCreated(ModelMenuEntry& entry) override { m_node = &entry; }
  // Builds the children instead of checking anything. It needs the node stored by OnEntryCreated,
  // so CreateEntry must call that first.
  bool IsValidParent(TMenuEntries&) override {
    m_build(m_node);
    return true;
  }
  unsigned GetSortStart(const TMenuEntries&) override { return 1; }

 private:
  Builder m_build;
  ModelMenuEntry* m_node = nullptr;
};

// A run-time entry: the page's delegate hears of the node; its children are
// copies of the parent's templates.
class RunTimeEntryDelegate : public NewEntryDelegate {
 public:
  // Keeps references only. AddEntry creates the delegate on its stack for a single CreateEntry
  // call, during which both arguments stay alive.
  RunTimeEntryDelegate(NewEntryDelegate& inner, const std::vector<ModelMenuEntry*>& templates)
      : m_inner(inner), m_templates(templates) {}
  void OnEntryCreated(ModelMenuEntry& entry) override {
    m_node = &entry;
    m_inner.OnEntryCreated(entry);
  }
  bool IsValidParent(TMenuEntries&) override {
    for (const ModelMenuEntry* t : m_templates) m_node->Children().push_back(ModelMenuEntry::CopyTemplate(*t, m_node));
    return true;
  }
  unsigned GetSortStart(const TMenuEntries&) override { return 0; }

 private:
  NewEntryDelegate& m_inner;
  const std::vector<ModelMenuEntry*>& m_templates;
  ModelMenuEntry* m_node = nullptr;
};

}  // namespace

// The record must have passed the terminal and platform tests already, as both callers ensure.
// Null means that no handler was found or that the page refused the entry.
ModelMenuEntry* MenuManager::CreateMenu(ModelMenuEntry* parent, MenuFactory& factory, int32_t platform,
                                        const TMenuEntries& record, unsigned& currentId) {
  BOOST_ASSERT_MSG(!record.IsTerminalNode(), "rMenuEntries.IsTerminalNode() == false");
  BOOST_ASSERT_MSG(record.IsAllowedPlatform(platform), "rMenuEntries.IsAllowedPlatform(platform_define)");
  MenuHandler* handler = factory.FindHandler(record);
  if (handler == nullptr) return nullptr;
  TreeBuildingDelegate delegate(
      [&](ModelMenuEntry* node) { CreateMenuTreeRecursive(node, factory, platform, record); });
  return CreateEntry(parent, handler, delegate, record, currentId);
}

// Makes one node and returns it without adding it to the parent's children; the caller decides the
// position. currentId is written only if the page claims to be current, so otherwise the caller's
// value survives.
ModelMenuEntry* MenuManager::CreateEntry(ModelMenuEntry* parent, MenuHandler* handler, NewEntryDelegate& delegate,
                                         const TMenuEntries& record, unsigned& currentId) {
  FCString label = record.label;
  bool buildChildren = true;
  bool current = false;
  // The page is asked before a node exists, so a refused entry uses no id and needs no cleanup.
  // For the same reason pEntry is the parent here, which is null for a root.
  if (record.callback != nullptr) {
    MenuHandler::TCallbackParams params;
    params.op = MenuHandler::kQuery;
    params.extra = record.value;
    params.pEntry = parent;
    params.text = record.label;
    params.fontType = record.fontType;
    params.state = record.state;
    handler->Invoke(record.callback, params);
    label = params.text;
    buildChildren = params.buildChildren;
    current = params.current;
    if (!params.applicable) {
      FC_TRACE(FC_TRACE_PROTOCOL, "Collections", "ModelMenuEntry::menu " << label << " is not applicable, skipping");
      return nullptr;
    }
  }
  ModelMenuEntry* node = new ModelMenuEntry(parent, label, record.callback, handler, Lock());
  if (record.value != 0) node->value = record.value;
  node->fontSize = record.fontSize;
  node->fontType = record.fontType;
  node->state = record.state;
  node->selectionMode = record.selectionMode;
  node->SetVisible(record.visible);
  if (current) currentId = node->GetId();

  delegate.OnEntryCreated(*node);
  TMenuEntries scratch;
  // The empty record only fills the parameter; both delegates defined above ignore it. When the
  // page sets buildChildren to false, the node gets neither static children nor template copies.
  if (buildChildren) delegate.IsValidParent(scratch);

  if (record.dynamic) {
    node->dynamicParent = true;
    // Building the children set these to ids that stop being valid once the children are detached
    // as templates.
    node->cursorId = node->currentId = 0;
    if (auto* dynamic = dynamic_cast<DynamicMenuHandler*>(handler)) {
      std::vector<ModelMenuEntry*> templates;
      // The swap takes the children away from the node, so they are no longer deleted with it.
      // They are detached before the handler gets them, so it receives templates and not live
      // entries.
      templates.swap(node->Children());
      for (ModelMenuEntry* t : templates) t->DetachAsTemplate();
      dynamic->QueueEntry(node->GetId(), record.callback, templates, delegate.GetSortStart(record));
    } else {
      FC_TRACE(FC_TRACE_DETAIL, "Collections", "Menu handler declared as DynamicMenu, but not instanciated as such");
    }
  }
  node->defaultMark = record.defaultSelected;
  if (record.callback != nullptr) {
    // The page may change the default mark (where a reset puts the cursor).
    MenuHandler::TCallbackParams params = node->MakeParams(MenuHandler::kCreated, 0);
    params.current = node->defaultMark;
    if (node->Call(params)) node->defaultMark = params.current;
  }
  if (m_owner != nullptr) m_owner->RegisterRefresh(*node, record);
  return node;
}

// Fills the children of parent and then places its cursor. The list ends at the first terminal
// record; records for other platforms or without a node are skipped.
void MenuManager::CreateMenuTreeRecursive(ModelMenuEntry* parent, MenuFactory& factory, int32_t platform,
                                          const TMenuEntries& record) {
  bool searching = true;
  unsigned chosen = 0;
  bool allLeaves = true;
  unsigned c = 0;
  for (const TMenuEntries& child : record.children) {
    if (child.IsTerminalNode()) break;
    if (!child.IsAllowedPlatform(platform)) continue;
    ModelMenuEntry* node = CreateMenu(parent, factory, platform, child, c);
    if (node == nullptr) {
      // A page whose service is still to come makes no entry; the page
      // itself logs that once, so a line per entry is only verbose detail.
      FC_TRACE(FC_TRACE_VERBOSE, "Collections",
               "CreateMenuTreeRescursive"
                   << " no menu entry " << child.label);
      continue;
    }
    // A default mark is only provisional, while a page that claims to be current ends the search.
    // With ids 5, 6 marked as default and 7 claimed by its page, chosen becomes 6 and then 7.
    // Without a claim the last visible default wins.
    if (node->IsVisible() && searching && (c != 0 || child.defaultSelected)) {
      chosen = c != 0 ? c : node->GetId();
      searching = c == 0;
    }
    if (!child.children.empty()) allLeaves = false;
    if (node->IsVisible() && parent->Children().empty()) parent->dirty = true;
    parent->Children().push_back(node);
  }
  if (!parent->Children().empty()) {
    // Neither a claim nor a default was found, so the cursor goes to the first child.
    if (chosen == 0) chosen = parent->Children().front()->GetId();
    parent->cursorId = chosen;
    // currentId is set only if no child that got a node has child records of its own; in a menu
    // with submenus just the cursor is placed.
    if (allLeaves) parent->currentId = chosen;
  }
}

// Adds one entry at run time and returns null if the page refuses it, with the child list
// unchanged. A non-null index switches the entry from label to index order and must be set before
// the position is searched.
ModelMenuEntry* MenuManager::AddEntry(ModelMenuEntry* parent, MenuHandler* handler, NewEntryDelegate& delegate,
                                      const TMenuEntries& record, const std::vector<ModelMenuEntry*>& templates,
                                      bool sorted, unsigned sortStart, const unsigned* index) {
  RunTimeEntryDelegate inner(delegate, templates);
  unsigned current = 0;
  ModelMenuEntry* node = CreateEntry(parent, handler, inner, record, current);
  if (node == nullptr) {
    // The station keeps running without the entry; the page decided.
    FC_TRACE(FC_TRACE_ERROR, "Collections",
             "MenuManager::AddEntry: entry '" << record.label << "' refused by its page");
    return nullptr;
  }
  if (index != nullptr) {
    BOOST_ASSERT_MSG(*index != ModelMenuEntry::SORT_NOT_USING_INDEX, "indexPosition != SORT_NOT_USING_INDEX");
    node->index = *index;
  }
  std::vector<ModelMenuEntry*>& kids = parent->Children();
  if (sorted && sortStart <= kids.size()) {
    const bool byIndex = node->index != ModelMenuEntry::SORT_NOT_USING_INDEX;
    // The binary search needs the range from sortStart on to be in order already. With children A,
    // C, D and sortStart 1, a new B is searched for among C and D and lands before C. An entry
    // equal to existing ones goes in front of them.
    auto pos = std::lower_bound(
        kids.begin() + sortStart, kids.end(), node,
        [byIndex](const ModelMenuEntry* a, const ModelMenuEntry* b) { return ChildLess(a, b, byIndex); });
    kids.insert(pos, node);
  } else {
    kids.push_back(node);
  }
  // Stored on the parent so that RefreshRecursive and SortChildren later keep the same order.
  parent->sortedChildren = sorted;
  parent->sortStart = sortStart;
  if (record.defaultSelected) {
    node->defaultMark = true;
    node->Select();
  } else if (current == node->GetId() && parent->cursorId != current) {
    node->Select();
  }
  parent->dirty = true;
  return node;
}

void MenuManager::ResetToDefault() {
  FC_TRACE(FC_TRACE_DETAIL, "Collections", "MenuManager::ResetToDefault()");
  // A lambda cannot name itself, so the std::function is captured by reference to allow the
  // recursion.
  std::function<void(ModelMenuEntry*)> walk = [&](ModelMenuEntry* node) {
    // Only submenus can become the default here: a marked entry without children is passed over.
    // If several siblings qualify, the last one visited keeps the cursor.
    if (node->defaultMark && node->IsVisible() && !node->Children().empty() && !node->IsRoot()) {
      ModelMenuEntry* parent = node->GetParent();
      FC_TRACE(FC_TRACE_DETAIL, "Collections",
               "MenuManager::ResetToDefault() Setting default for Menu '" << node->GetLabel() << "' for parent '"
                                                                          << parent->GetLabel() << "'");
      parent->currentId = parent->cursorId = node->GetId();
      parent->topId = 0;
      parent->dirty = true;
    }
    for (ModelMenuEntry* child : node->Children()) walk(child);
  };
  for (auto& tree : m_trees) walk(tree.second);
}
