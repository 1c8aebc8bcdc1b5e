// The records behind the control's package list: a package with the module
// records of its install script (in script order) and its selection of
// module indices (in the order added), with the walk over the selection,
// its byte size and the progress percentage of the walk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qzau {

// One MODULE element of an install script or of the pending-update file.
class CModuleRecord {
 public:
  CModuleRecord(std::u16string name, std::u16string date, std::u16string type, std::u16string version,
                std::u16string extract_dir, bool reg_flag, bool force_update, bool temporary, double size);
  virtual ~CModuleRecord();

  std::u16string name, date, type, version, extract_dir;
  bool reg_flag, force_update, temporary;
  double size;  // bytes
  // Run state, cleared at construction.
  bool pending = false;
  std::u16string local_path;
  double bytes_received = 0;
  bool complete = false;
  bool needs_update = false;
};

// One package of the control.
class CPackageRecord {
 public:
  CPackageRecord();
  virtual ~CPackageRecord();
  CPackageRecord(const CPackageRecord&) = delete;
  CPackageRecord& operator=(const CPackageRecord&) = delete;

  // Position 0, selection empty.
  void ClearModuleSelection();
  // Position 0, every module record deleted.
  void DeleteModules();
  // The byte total of the selection: the given total when the selection is
  // empty or complete, else the SIZE sum of the selected modules (an index
  // without a module adds nothing).
  double GetSelectionSize(double total) const;
  // Progress in percent (1..100) while module k (or the current place of the
  // selection) is processed; 100 for a package without modules.
  unsigned GetProgressPercent(unsigned k) const;
  // The next module to process at or after *position (left at its index),
  // or null.
  CModuleRecord* GetNextModule(std::int32_t* position);
  // A selection with exactly as many entries as there are modules.
  bool SelectionComplete() const { return selection.size() == modules.size(); }

  std::u16string name, title, description;
  bool source_set = false;
  std::u16string module_url;        // Source
  std::u16string script_url;        // Manifest
  std::u16string version_list_url;  // CMVersionInfoXML
  std::u16string script_text;
  bool script_loaded = false;
  bool manifest_set = false;
  std::u16string manifest_file;
  std::vector<std::unique_ptr<CModuleRecord>> modules;
  std::vector<std::int32_t> selection;
  double selection_position = 0;
};

}  // namespace qzau
