#pragma once
// The pieces the alarm table and the users table share: the opening with its
// head row, the row shown for an empty list, and the closing tags.
#include <string>
#include <vector>

#include "platform/locked_list.h"

namespace sorvane::pages {

struct TableColumn {
    const char* css_class;
    const char* header;  // HTML as written: a fixed text or "&nbsp;"
};

// The table element, the head row and the opening of the body.
std::vector<std::string> table_start_lines(const std::vector<TableColumn>& columns);

// One row with a single cell spanning nine columns.
std::string empty_table_row(const std::string& text);

const std::vector<std::string>& table_end_lines();

// The body rows of a table over a locked list, last item first, all read under
// the list's lock; the empty-list row when it holds nothing, no row at all
// when there is no list.
template <class T, class AddRow>
void add_body_rows(std::vector<std::string>& lines, TLockedList<T>* list, const std::string& empty_text,
                   AddRow add_row) {
    if (list == nullptr) return;
    auto locked = list->LockList();
    if (locked->empty()) {
        lines.push_back(empty_table_row(empty_text));
        return;
    }
    for (auto it = locked->rbegin(); it != locked->rend(); ++it) add_row(lines, **it);
}

}  // namespace sorvane::pages
