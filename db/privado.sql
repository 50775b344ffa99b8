/* The tables of a private Velurin database (scripts/setup-firebird.sh
   --privado): every Velurin user is an account of the database server, and
   the server decides what each one reads and writes. Applied once, to a new
   database whose default character set is WIN1252; the rules over these
   tables (views, guards, procedures, grants) are db/privado-regras.sql,
   applied on every set-up.

   The programs keep speaking to VELURIN_USER and VELURIN_MSG, which are
   views here (db/privado-regras.sql) over the tables below. */

/* One row per name the database knows, for good: a user removed keeps its
   row (SITUACAO 'REMOVIDO'), so the name stays taken and its messages keep
   their sender. SITUACAO:
     ATIVO     a Velurin user (an account of the server with the same name)
     REMOVIDO  a user that was removed; the account is gone
     PUBLICA   the public sign-up account (the one in Defaults.ini)
     REGISTRO  the account that creates the others (never attaches here)
     SISTEMA   a name of the server itself (SYSDBA, PUBLIC, the roles)
   ONLINE is the presence protocol's column; PRESENCA_EM the last time the
   user wrote its own presence. ADMINISTRADOR: may send "OFF" to anyone.
   TROCAR_SENHA: the password was given by the administrator and the user
   must choose a new one. ESTADO: the user's own "DISPONIVEL", "AUSENTE" or
   "OCUPADO". */
CREATE TABLE VELURIN_USUARIOS (
  USUARIO       VARCHAR(20) NOT NULL,
  ONLINE        VARCHAR(10),
  SITUACAO      VARCHAR(10) DEFAULT 'ATIVO' NOT NULL,
  ADMINISTRADOR SMALLINT DEFAULT 0 NOT NULL,
  TROCAR_SENHA  SMALLINT DEFAULT 0 NOT NULL,
  PRESENCA_EM   TIMESTAMP,
  CADASTRO_EM   TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  ESTADO        VARCHAR(10)
);

/* A name exists once, whatever the case of its letters (JOãO and JOÃO are
   one name). */
CREATE UNIQUE INDEX VELURIN_USUARIOS_NOME ON VELURIN_USUARIOS COMPUTED BY (UPPER(USUARIO));
CREATE UNIQUE INDEX VELURIN_USUARIOS_USUARIO ON VELURIN_USUARIOS (USUARIO);

/* The messages, with the columns of the message protocol
   (core/VelurinMensagens.cpp); PARA: the addressees of a message sent to
   several; ARQUIVO: on the notice row of a file, the file's number (one of
   the sender's own files). ID comes from VELURIN_MENSAGENS_SEQ, set by
   the guard trigger on every insert: a user cannot pick the number of a
   row to come. */
CREATE SEQUENCE VELURIN_MENSAGENS_SEQ;
CREATE TABLE VELURIN_MENSAGENS (
  ID        INTEGER NOT NULL PRIMARY KEY,
  ORIGEM    VARCHAR(20) NOT NULL,
  DESTINO   VARCHAR(20) NOT NULL,
  COMANDO   VARCHAR(10) NOT NULL,
  MENSAGEM  VARCHAR(8000),
  DATA      DATE,
  HORAS     TIME,
  FLAG      VARCHAR(2)  NOT NULL,
  PARA      VARCHAR(250),
  ARQUIVO   INTEGER
);

/* The addressee's poll and the sender's search for a delivered row. */
CREATE INDEX VELURIN_MENSAGENS_DESTINO ON VELURIN_MENSAGENS (DESTINO, FLAG);
CREATE INDEX VELURIN_MENSAGENS_ORIGEM ON VELURIN_MENSAGENS (ORIGEM, FLAG);

/* Files sent through the database, with the columns of db/schema.sql
   (which says what each holds): VELURIN_ARQUIVOS (the files; ID from
   VELURIN_ARQUIVOS_SEQ, set by the guard on every insert),
   VELURIN_ARQUIVOS_DESTINOS (one row per addressee) and
   VELURIN_ARQUIVOS_PARTES (the content, in chunks of 1 MiB). Deleting a
   file deletes the rest. The settings (VELURIN_CONFIG, as on an open
   database) come with db/privado-regras.sql: an open database that becomes
   private keeps its own. */
CREATE SEQUENCE VELURIN_ARQUIVOS_SEQ;
CREATE TABLE VELURIN_ARQUIVOS (
  ID        INTEGER NOT NULL PRIMARY KEY,
  ORIGEM    VARCHAR(20) NOT NULL,
  NOME      VARCHAR(1000) CHARACTER SET UTF8 NOT NULL,
  TAMANHO   BIGINT NOT NULL,
  SHA256    VARCHAR(64) NOT NULL,
  PARTES    INTEGER NOT NULL,
  PARA      VARCHAR(250),
  ESTADO    VARCHAR(10) NOT NULL,
  CRIADO_EM TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE VELURIN_ARQUIVOS_DESTINOS (
  ARQUIVO     INTEGER NOT NULL REFERENCES VELURIN_ARQUIVOS (ID) ON DELETE CASCADE,
  DESTINO     VARCHAR(20) NOT NULL,
  ESTADO      VARCHAR(10) NOT NULL,
  DECIDIDO_EM TIMESTAMP,
  PRIMARY KEY (ARQUIVO, DESTINO)
);
CREATE TABLE VELURIN_ARQUIVOS_PARTES (
  ARQUIVO  INTEGER NOT NULL REFERENCES VELURIN_ARQUIVOS (ID) ON DELETE CASCADE,
  N        INTEGER NOT NULL,
  DADOS    BLOB SUB_TYPE 0 NOT NULL,
  PRIMARY KEY (ARQUIVO, N)
);

/* An addressee's offers and a sender's files. */
CREATE INDEX VELURIN_ARQUIVOS_DESTINO ON VELURIN_ARQUIVOS_DESTINOS (DESTINO, ESTADO);
CREATE INDEX VELURIN_ARQUIVOS_ORIGEM ON VELURIN_ARQUIVOS (ORIGEM, ESTADO);

/* Where and as whom the sign-up procedure creates accounts: an account with
   the administrator role of the server's user list, attaching to a helper
   database (the "-cadastro" file beside this one). Only the procedure
   VELURIN_CADASTRAR reads this table; the set-up writes it and changes the
   password on every run. */
CREATE TABLE VELURIN_REGISTRADOR (
  ID       SMALLINT NOT NULL PRIMARY KEY,
  BANCO    VARCHAR(255) CHARACTER SET UTF8 NOT NULL,
  USUARIO  VARCHAR(31) NOT NULL,
  SENHA    VARCHAR(64) NOT NULL
);

COMMIT;
