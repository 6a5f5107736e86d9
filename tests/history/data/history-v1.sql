-- A history as the first schema kept it (schema 1): three runs, the last unfinished and
-- asked across midnight. history-v1.commands lists the history commands whose output the
-- program of that schema gave (history-v1.N.csv, UTF-8).
CREATE TABLE runs (  id INTEGER PRIMARY KEY,  started TEXT NOT NULL,  ended TEXT,  mode TEXT NOT NULL CHECK (mode IN ('single', 'multi')),  engine BLOB NOT NULL,  depth INTEGER NOT NULL,  threads INTEGER NOT NULL,  interval_ms INTEGER NOT NULL,  smart_wait INTEGER NOT NULL,  smart_block INTEGER NOT NULL,  smart_minutes INTEGER NOT NULL,  landing INTEGER NOT NULL);
CREATE TABLE run_sites (  run INTEGER NOT NULL REFERENCES runs(id),  position INTEGER NOT NULL,  site BLOB NOT NULL,  PRIMARY KEY (run, position)) WITHOUT ROWID;
CREATE TABLE run_keywords (  run INTEGER NOT NULL REFERENCES runs(id),  row INTEGER NOT NULL,  keyword BLOB NOT NULL,  PRIMARY KEY (run, row)) WITHOUT ROWID;
CREATE INDEX run_keywords_by_keyword ON run_keywords (keyword, run);
CREATE TABLE answers (  run INTEGER NOT NULL REFERENCES runs(id),  row INTEGER NOT NULL,  site INTEGER NOT NULL,  kind TEXT NOT NULL CHECK (kind IN ('ranked', 'not_ranked', 'blocked', 'failed')),  rank INTEGER,  rank_cell BLOB NOT NULL,  landing BLOB NOT NULL,  asked_at TEXT NOT NULL,  PRIMARY KEY (run, row, site)) WITHOUT ROWID;
INSERT INTO runs VALUES (1, '2026-03-01T08:00:00Z', '2026-03-01T08:05:00Z', 'single', X'68747470733A2F2F7777772E62616964752E636F6D', 100, 2, 300, 0, 50, 3, 1);
INSERT INTO runs VALUES (2, '2026-03-02T08:00:00Z', '2026-03-02T08:04:00Z', 'single', X'68747470733A2F2F7777772E62616964752E636F6D', 100, 2, 300, 0, 50, 3, 1);
INSERT INTO runs VALUES (3, '2026-03-03T23:59:00Z', NULL, 'multi', X'68747470733A2F2F7777772E62616964752E636F6D', 100, 2, 300, 0, 50, 3, 1);
INSERT INTO run_sites VALUES (1, 0, X'7777772E612E6578616D706C65');
INSERT INTO run_keywords VALUES (1, 0, X'BCD7');
INSERT INTO run_keywords VALUES (1, 1, X'62');
INSERT INTO run_keywords VALUES (1, 2, X'63');
INSERT INTO run_sites VALUES (2, 0, X'7777772E612E6578616D706C65');
INSERT INTO run_keywords VALUES (2, 0, X'BCD7');
INSERT INTO run_keywords VALUES (2, 1, X'62');
INSERT INTO run_keywords VALUES (2, 2, X'63');
INSERT INTO run_sites VALUES (3, 0, X'7777772E612E6578616D706C65');
INSERT INTO run_sites VALUES (3, 1, X'7777772E622E6578616D706C65');
INSERT INTO run_keywords VALUES (3, 0, X'BCD7');
INSERT INTO run_keywords VALUES (3, 1, X'64');
INSERT INTO run_keywords VALUES (3, 2, X'65');
INSERT INTO answers VALUES (1, 0, 0, 'ranked', 3, X'33', X'687474703A2F2F7777772E612E6578616D706C652F78', '2026-03-01T08:01:00Z');
INSERT INTO answers VALUES (1, 1, 0, 'not_ranked', NULL, X'2D', X'20', '2026-03-01T08:02:00Z');
INSERT INTO answers VALUES (1, 2, 0, 'blocked', NULL, X'C0B9BDD8', X'20', '2026-03-01T08:03:00Z');
INSERT INTO answers VALUES (2, 0, 0, 'ranked', 1, X'31', X'687474703A2F2F7777772E612E6578616D706C652F79', '2026-03-02T08:01:00Z');
INSERT INTO answers VALUES (2, 1, 0, 'ranked', 5, X'35', X'687474703A2F2F7777772E612E6578616D706C652F62', '2026-03-02T08:02:00Z');
INSERT INTO answers VALUES (2, 2, 0, 'failed', NULL, X'CAA7B0DC', X'20', '2026-03-02T08:03:00Z');
INSERT INTO answers VALUES (3, 0, 0, 'ranked', 2, X'32', X'', '2026-03-03T23:59:30Z');
INSERT INTO answers VALUES (3, 0, 1, 'not_ranked', NULL, X'2D', X'', '2026-03-04T00:00:10Z');
INSERT INTO answers VALUES (3, 1, 0, 'blocked', NULL, X'C0B9BDD8', X'', '2026-03-04T00:00:20Z');
INSERT INTO answers VALUES (3, 1, 1, 'ranked', 7, X'37', X'', '2026-03-04T00:00:20Z');
PRAGMA user_version = 1;
