-- Calibration store. Run it as the server's administrator on the database
-- the calibration runs use (created empty beforehand):
--   mariadb -u root -e 'CREATE DATABASE ThermCalDB'
--   mariadb -u root ThermCalDB < schema.sql
-- (or the same with mysql). It may run again at any time: on tables made by
-- an earlier version of this file it brings the columns to the definitions
-- below and keeps every row.
--
-- Serial numbers, table identifiers and types are searched with LIKE
-- patterns without regard to letter case, but accents and umlauts count:
-- MULLER-A1 and MÜLLER-Ä1 are two thermometers. Two collations compare so
-- (Unicode weights, accent-sensitive, case-insensitive): MariaDB's
-- utf8mb4_uca1400_as_ci (from 10.10) and MySQL's utf8mb4_0900_as_ci (from
-- 8.0); the older _ci collations such as utf8mb4_unicode_ci ignore accents
-- as well. A collation decides only how texts compare, so they still read
-- back as they were stored. The stored table and data files are bytes, given
-- back byte for byte whatever character set a client talks in.
--
-- Only statements both servers take: the collation is chosen from what the
-- server offers and goes into ALTER TABLE through a prepared statement. The
-- database's own default is left as it was made (MySQL cannot prepare ALTER
-- DATABASE); the tables name their collation themselves.

-- MariaDB lists its Unicode 14 collations without the character set
-- (uca1400_as_ci), MySQL with it (utf8mb4_0900_as_ci); both list the pairs
-- of collation and character set here.
SET @ThermCalCollation = (
  SELECT CONCAT('utf8mb4_', REPLACE(COLLATION_NAME, 'utf8mb4_', ''))
  FROM information_schema.COLLATION_CHARACTER_SET_APPLICABILITY
  WHERE CHARACTER_SET_NAME = 'utf8mb4'
    AND COLLATION_NAME IN ('uca1400_as_ci', 'utf8mb4_uca1400_as_ci', 'utf8mb4_0900_as_ci')
  ORDER BY COLLATION_NAME LIKE '%0900%'
  LIMIT 1);

-- A server that offers neither stops here, before any table is made or
-- changed. MySQL has IF only inside stored programs and cannot prepare
-- SIGNAL: a procedure raises it, and a prepared CALL decides whether it runs.
-- After such a stop the procedure stays until the next run removes it.
DROP PROCEDURE IF EXISTS ThermCalSchemaStop;
CREATE PROCEDURE ThermCalSchemaStop()
  SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
    'The calibration database needs MariaDB 10.10 or later or MySQL 8.0 or later (utf8mb4_uca1400_as_ci or utf8mb4_0900_as_ci)';
SET @ThermCalStep = IF(@ThermCalCollation IS NULL, 'CALL ThermCalSchemaStop()', 'DO 0');
PREPARE ThermCalStep FROM @ThermCalStep;
EXECUTE ThermCalStep;
DROP PROCEDURE ThermCalSchemaStop;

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
) CHARACTER SET utf8mb4;

CREATE TABLE IF NOT EXISTS DataFiles (
  RowID   INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  CalDate DATE,
  File    MEDIUMBLOB NOT NULL,
  Type    VARCHAR(255) NOT NULL,
  CalibID INT
) CHARACTER SET utf8mb4;

-- Tables of an earlier version kept the files as text.
ALTER TABLE ThermCalTables MODIFY CalTable MEDIUMBLOB NOT NULL;
ALTER TABLE DataFiles MODIFY File MEDIUMBLOB NOT NULL;

-- Every text column, and the tables' default, in the chosen collation (the
-- texts of an earlier version were in a binary collation or one that ignores
-- accents). The files are bytes and stay as they are.
SET @ThermCalStep = CONCAT('ALTER TABLE ThermCalTables CONVERT TO CHARACTER SET utf8mb4 COLLATE ', @ThermCalCollation);
PREPARE ThermCalStep FROM @ThermCalStep;
EXECUTE ThermCalStep;
SET @ThermCalStep = CONCAT('ALTER TABLE DataFiles CONVERT TO CHARACTER SET utf8mb4 COLLATE ', @ThermCalCollation);
PREPARE ThermCalStep FROM @ThermCalStep;
EXECUTE ThermCalStep;
DEALLOCATE PREPARE ThermCalStep;
