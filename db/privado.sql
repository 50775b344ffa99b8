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
   several. ID comes from VELURIN_MENSAGENS_SEQ, set by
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
  PARA      VARCHAR(250)
);

/* The addressee's poll and the sender's search for a delivered row. */
CREATE INDEX VELURIN_MENSAGENS_DESTINO ON VELURIN_MENSAGENS (DESTINO, FLAG);
CREATE INDEX VELURIN_MENSAGENS_ORIGEM ON VELURIN_MENSAGENS (ORIGEM, FLAG);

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
