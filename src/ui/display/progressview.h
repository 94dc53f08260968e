// The screens of the front panel that show one value: firmware-update
// progress (UpdateView, ClientUpdateView), the program level and the
// binaural balance.
// Thread rules: UI dispatcher thread only.
#pragma once

#include "graphics/widgets.h"
#include "ui/display/keysetviews.h"

class CUpdateEvent;

class UpdateView {
 public:
  virtual ~UpdateView() = default;
  // Sets the panel's labels and texts from the update step.
  virtual void Fill(MPanel& panel, const CUpdateEvent& event) = 0;
  // True for the step that starts an update (stage 0, value 666).
  virtual bool IsNewUpdate(const CUpdateEvent& event) const;
};

// Two lines: the stage and its progress below, and a second line for
// failures.
class ClientUpdateView : public UpdateView {
 public:
  ClientUpdateView();
  void Fill(MPanel& panel, const CUpdateEvent& event) override;
  const MLabel& Upper() const { return m_upper; }
  const MLabel& Lower() const { return m_lower; }

 private:
  // Only the lower label on the panel.
  void ResetPanel(MPanel& panel);
  void ShowProgress(MPanel& panel, const char* word, int value);

  MLabel m_upper;
  MLabel m_lower;
};

class ProgramLevelView : public MPanel {
 public:
  ProgramLevelView();
  void SetLevel(int level) { m_level.SetValue(level); }
  const MLevel& Level() const { return m_level; }

 private:
  MLabel m_title;
  MLevel m_level;
};

class BinauralLevelsView : public MPanel {
 public:
  BinauralLevelsView();
  // Positions 0 (left) to 30 (right) of the two ears.
  void SetLevels(int left, int right);

 private:
  MLabel m_title;
  MBalance m_left;
  MSeparatorLine m_separator;
  MBalance m_right;
};
