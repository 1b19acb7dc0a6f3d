-- Calibration store. Texts use a binary collation so that stored files and
-- serial numbers come back byte for byte and LIKE matches them exactly.
CREATE DATABASE IF NOT EXISTS ThermCalDB CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
USE ThermCalDB;

CREATE TABLE IF NOT EXISTS ThermCalTables (
  RowID     INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  ThermSN   VARCHAR(255) NOT NULL,
  TableID   VARCHAR(255) NOT NULL,
  CalDate   DATE,
  CalTable  MEDIUMTEXT NOT NULL,
  TableType VARCHAR(64) NOT NULL,
  Comment   TEXT,
  CalibID   INT,
  KEY (ThermSN),
  KEY (TableID)
) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;

CREATE TABLE IF NOT EXISTS DataFiles (
  RowID   INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  CalDate DATE,
  File    MEDIUMTEXT NOT NULL,
  Type    VARCHAR(255) NOT NULL,
  CalibID INT
) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
