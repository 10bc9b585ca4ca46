#pragma once
// The table simple_transcripts: created when missing and brought up to the
// full 50-column layout on every use.

#include <string>
#include <vector>

#include "store/db.h"

namespace kiv {

struct ColumnAddition {
  const char* name;
  const char* type;
};

// The guarded additions, in the order they are tested.
const std::vector<ColumnAddition>& transcript_column_additions();

// Creates simple_transcripts when missing and adds each missing column.
Result<void> ensure_transcripts_table(Db& db);

// The same mechanism for any table: run `create_sql`, read the table's
// columns, add the missing ones in order. A column that another connection
// added meanwhile (exactly that name) does not count as a failure.
Result<void> ensure_table(Db& db, const char* create_sql, const std::string& table,
                          const std::vector<ColumnAddition>& additions);

// The column names of a table, in the order SQLite reports them.
Result<std::vector<std::string>> table_columns(Db& db, const std::string& table);

}  // namespace kiv
