/* bench/real/sqlite_work.c: the SQLite row's workload, on a database in memory:
 * 60,000 rows inserted in one transaction through a prepared statement, two
 * indexes made, then grouped sums, ranges through an index, a pattern scan, an
 * update and a sorted read; the result is a line of what each query gave. */
#include <stdio.h>
#include <string.h>

#include "real_work.h"
#include "sqlite3.h"

// Fills an in-memory table from a fixed generator and then queries it, so two builds can be
// compared by the text they leave in out. Each step ORs its outcome into one failure flag: the
// loops stop on it, while the later statements still run. Results are appended to out in order,
// separated by spaces, and an error message replaces them all if anything failed.
#define ROWS 60000
#define RANGES 4000

// The first column of the first row of `sql`, as text, appended to out.
static int query(sqlite3* db, const char* sql, char* out, size_t size) {
    sqlite3_stmt* st;
    if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) != SQLITE_OK) return 1;
    size_t used = strlen(out);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) snprintf(out + used, size - used, "%s ", (const char*)sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return rc != SQLITE_ROW;
}

static int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, NULL, NULL, NULL) != SQLITE_OK; }

int run_work(const char* script, char* out, size_t size) {
    (void)script;
    sqlite3* db;
    sqlite3_stmt* st;
    out[0] = 0;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
        snprintf(out, size, "cannot open a database");
        return 1;
    }
    int failed = exec(db, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, grp INTEGER, price REAL, qty INTEGER)");
    failed |= exec(db, "BEGIN");
    failed |= sqlite3_prepare_v2(db, "INSERT INTO items (name, grp, price, qty) VALUES (?, ?, ?, ?)", -1, &st, NULL) != SQLITE_OK;
    unsigned seed = 12345;
    for (int i = 0; i < ROWS && !failed; i++) {
        char name[32];
        // Unsigned arithmetic wraps, so the fixed seed yields the same rows on every run.
        seed = seed * 1103515245u + 12345u;
        snprintf(name, sizeof name, "item-%05u-%d", (seed >> 8) % 100000, i % 7);
        // SQLITE_TRANSIENT makes SQLite copy the text, as name is reused in the next round.
        sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, (int)((seed >> 4) % 97));
        sqlite3_bind_double(st, 3, (double)((seed >> 12) % 10000) / 100.0);
        sqlite3_bind_int(st, 4, (int)(seed % 50));
        failed |= sqlite3_step(st) != SQLITE_DONE;
        sqlite3_reset(st);
    }
    // After a failed prepare st is null, which finalize accepts.
    sqlite3_finalize(st);
    failed |= exec(db, "COMMIT");
    failed |= exec(db, "CREATE INDEX items_grp ON items (grp, price)");
    failed |= exec(db, "CREATE INDEX items_name ON items (name)");
    failed |= query(db, "SELECT sum(n) FROM (SELECT grp, count(*) AS n, sum(price * qty) AS total FROM items "
                        "GROUP BY grp ORDER BY total DESC)", out, size);
    failed |= sqlite3_prepare_v2(db, "SELECT count(*), sum(qty) FROM items WHERE grp = ? AND price BETWEEN ? AND ?",
                                 -1, &st, NULL) != SQLITE_OK;
    long long found = 0, quantity = 0;
    for (int i = 0; i < RANGES && !failed; i++) {
        // Equality on grp and a range on price fit the items_grp index. Round 120 asks for group
        // 23 with prices 20 to 30.
        sqlite3_bind_int(st, 1, i % 97);
        sqlite3_bind_double(st, 2, (double)(i % 50));
        sqlite3_bind_double(st, 3, (double)(i % 50) + 10.0);
        if (sqlite3_step(st) == SQLITE_ROW) {
            found += sqlite3_column_int64(st, 0);
            // Over an empty range sum(qty) is NULL, which reads as 0.
            quantity += sqlite3_column_int64(st, 1);
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    size_t used = strlen(out);
    snprintf(out + used, size - used, "%lld:%lld ", found, quantity);
    // The suffix is i % 7, so the pattern matches 8,571 rows before the price test.
    failed |= query(db, "SELECT count(*) FROM items WHERE name LIKE '%-3' AND price > 50", out, size);
    failed |= exec(db, "UPDATE items SET qty = qty + 1 WHERE grp % 3 = 0");
    failed |= query(db, "SELECT group_concat(id) FROM (SELECT id FROM items ORDER BY name LIMIT 5)", out, size);
    failed |= query(db, "SELECT printf('%.2f', sum(price * qty)) FROM items", out, size);
    // The message is read before the close, while db is still valid.
    if (failed) snprintf(out, size, "failed: %s", sqlite3_errmsg(db));
    sqlite3_close(db);
    return failed;
}
