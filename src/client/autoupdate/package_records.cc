#include "client/autoupdate/package_records.h"

namespace qzau {

CModuleRecord::CModuleRecord(std::u16string name_in, std::u16string date_in, std::u16string type_in,
                             std::u16string version_in, std::u16string extract_dir_in, bool reg_flag_in,
                             bool force_update_in, bool temporary_in, double size_in)
    : name(std::move(name_in)),
      date(std::move(date_in)),
      type(std::move(type_in)),
      version(std::move(version_in)),
      extract_dir(std::move(extract_dir_in)),
      reg_flag(reg_flag_in),
      force_update(force_update_in),
      temporary(temporary_in),
      size(size_in) {}

CModuleRecord::~CModuleRecord() = default;

CPackageRecord::CPackageRecord() = default;

CPackageRecord::~CPackageRecord() {
  DeleteModules();
  ClearModuleSelection();
}

void CPackageRecord::ClearModuleSelection() {
  selection_position = 0;
  selection.clear();
}

void CPackageRecord::DeleteModules() {
  selection_position = 0;
  modules.clear();
}

double CPackageRecord::GetSelectionSize(double total) const {
  if (selection.empty() || SelectionComplete()) return total;
  double sum = 0;
  for (std::int32_t index : selection) {
    if (index >= 0 && static_cast<std::size_t>(index) < modules.size()) sum += modules[index]->size;
  }
  return sum;
}

unsigned CPackageRecord::GetProgressPercent(unsigned k) const {
  double n, i;
  if (!selection.empty()) {
    n = static_cast<double>(selection.size());
    i = selection_position;
  } else {
    n = static_cast<double>(modules.size());
    i = k;
  }
  if (n <= 0) return 100;
  double p = static_cast<double>(static_cast<std::uint64_t>((i + 1) * 100 / n));
  return p + 1 < 100 ? static_cast<unsigned>(p) + 1 : 100;
}

CModuleRecord* CPackageRecord::GetNextModule(std::int32_t* position) {
  if (position == nullptr || *position < 0) return nullptr;
  std::size_t count = modules.size();
  if (!selection.empty() && !SelectionComplete()) {
    while (static_cast<std::size_t>(*position) < count) {
      for (std::size_t place = 0; place < selection.size(); ++place) {
        if (selection[place] == *position) {
          selection_position = static_cast<double>(place);
          return modules[*position].get();
        }
      }
      ++*position;
    }
    return nullptr;
  }
  if (static_cast<std::size_t>(*position) >= count) return nullptr;
  if (!selection.empty()) selection_position = *position;
  return modules[*position].get();
}

}  // namespace qzau
