#pragma once
// Store tests through the same command table and dispatcher the page uses,
// each on a database of its own.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>

#include "core/command_table.h"
#include "core/json_reader.h"
#include "store/commands.h"
#include "store/db.h"
#include "testing/temp_home.h"

namespace kiv::testing {

// One value of a query, as JSON (null, integer, real or text); "no row" or
// "error: ..." when there is none.
inline json query_value(Db& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return "error: " + stmt.error();
  auto row = stmt->step();
  if (!row || !*row) return "no row";
  switch (stmt->column_type(0)) {
    case SQLITE_NULL: return nullptr;
    case SQLITE_INTEGER: return stmt->column_int(0);
    case SQLITE_FLOAT: return stmt->column_double(0);
    default: return std::string(stmt->column_text(0));
  }
}

class StoreFixture : public ::testing::Test {
 protected:
  // `bind_more` binds the commands of another subsystem next to the store's.
  explicit StoreFixture(const std::function<void(CommandBinder&)>& bind_more = {}) {
    auto table = command_table();
    CommandBinder binder(table);
    bind_store_commands(binder);
    if (bind_more) bind_more(binder);
    dispatcher_ = std::make_unique<Dispatcher>(std::move(table), workers_);
  }

  CommandResult call(const std::string& name, json payload = json::object()) {
    return dispatch(name, std::move(payload));
  }
  // The call with its arguments read from JSON text as the shell reads them,
  // so that keys given twice still count.
  CommandResult call_text(const std::string& name, std::string_view arguments) {
    auto read = read_json(arguments);
    if (!read) return Error{read.error()};
    return dispatch(name, Payload(std::move(read->value), std::move(read->repeated_keys)));
  }

  // A raw connection to the test's database, for setting up and checking rows.
  Db raw() { return Db::open(database_path().value()).value(); }
  void exec(const std::string& sql) {
    auto db = raw();
    auto done = db.exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << done.error();
  }
  // One value of a query, as JSON (null, integer, real or text).
  json query(const std::string& sql) {
    auto db = raw();
    return query_value(db, sql);
  }

  TempHome home;

 private:
  CommandResult dispatch(const std::string& name, Payload payload) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(dispatcher_->dispatch(name, std::move(payload),
                                      [&](CommandResult r) { answer.set_value(std::move(r)); }))
        << name;
    return settled.get();
  }

  boost::asio::thread_pool workers_{4};
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace kiv::testing
