-- Calibration store. Run it as the server's administrator on the database
-- the calibration runs use (created empty beforehand):
--   mariadb -u root -e 'CREATE DATABASE ThermCalDB'
--   mariadb -u root ThermCalDB < schema.sql
-- It may run again at any time: on tables made by an earlier version of this
-- file it brings the columns to the definitions below and keeps every row.
--
-- Serial numbers, table identifiers and types are searched with LIKE
-- patterns without regard to letter case, but accents and umlauts count:
-- MULLER-A1 and MÜLLER-Ä1 are two thermometers. utf8mb4_uca1400_as_ci
-- compares so (Unicode 14 weights, accent-sensitive, case-insensitive; the
-- older _ci collations such as utf8mb4_unicode_ci ignore accents as well). A
-- collation decides only how texts compare, so they still read back as they
-- were stored. The stored table and data files are bytes, given back byte for
-- byte whatever character set a client talks in.
ALTER DATABASE CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_as_ci;

CREATE TABLE IF NOT EXISTS ThermCalTables (
  RowID     INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  ThermSN   VARCHAR(255) NOT NULL,
  TableID   VARCHAR(255) NOT NULL,
  CalDate   DATE,
  CalTable  MEDIUMBLOB NOT NULL,
  TableType VARCHAR(64) NOT NULL,
  Comment   TEXT,
  CalibID   INT,
  KEY (ThermSN),
  KEY (TableID)
) CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_as_ci;

CREATE TABLE IF NOT EXISTS DataFiles (
  RowID   INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  CalDate DATE,
  File    MEDIUMBLOB NOT NULL,
  Type    VARCHAR(255) NOT NULL,
  CalibID INT
) CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_as_ci;

-- Tables of an earlier version (texts in a binary collation or one that
-- ignores accents, files as text).
ALTER TABLE ThermCalTables
  DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_as_ci,
  MODIFY ThermSN   VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_as_ci NOT NULL,
  MODIFY TableID   VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_as_ci NOT NULL,
  MODIFY CalTable  MEDIUMBLOB NOT NULL,
  MODIFY TableType VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_as_ci NOT NULL,
  MODIFY Comment   TEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_as_ci;

ALTER TABLE DataFiles
  DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_as_ci,
  MODIFY File MEDIUMBLOB NOT NULL,
  MODIFY Type VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_as_ci NOT NULL;
