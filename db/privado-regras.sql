/* The rules of a private Velurin database: who reads and writes what.
   Applied by scripts/setup-firebird.sh --privado (as SYSDBA, isql -ch UTF8)
   after db/privado.sql, and again on every later set-up: running it again
   changes nothing.

   Each Velurin user attaches with its own account and the role VELURIN.
   Through it a user:
     - reads VELURIN_USER (every active user's name and presence) and
       VELURIN_MSG (only the messages it sent or received);
     - writes messages as itself only (once it chose its own password, when
       the administrator gave the one it has), acknowledges only what it received
       (FLAG alone, to "OK"), reuses only its own delivered rows, sends "OFF"
       to another only as an administrator;
     - writes its own presence ("OK", "NO", "OFF", "OF") and sweeps another's
       from "OK" to "NO", nothing else;
     - changes its own password (ALTER CURRENT USER).
   The public sign-up account (role VELURIN_CADASTRO) only runs
   VELURIN_CADASTRAR and VELURIN_CONSULTAR_NOME. SYSDBA (the owner) and the
   role RDB$ADMIN see and may change everything.

   A connection without credentials of its own is refused: the public
   account without its role (an older workstation) with a text that says
   why, the registrar always. */

SET TERM ^ ;

/* ---------------------------------------------------------------- roles */

EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$ROLES WHERE RDB$ROLE_NAME = 'VELURIN')) THEN
    EXECUTE STATEMENT 'CREATE ROLE VELURIN';
  IF (NOT EXISTS (SELECT 1 FROM RDB$ROLES WHERE RDB$ROLE_NAME = 'VELURIN_CADASTRO')) THEN
    EXECUTE STATEMENT 'CREATE ROLE VELURIN_CADASTRO';
END^

COMMIT^

/* ----------------------------------------------------------- exceptions */

CREATE OR ALTER EXCEPTION VELURIN_RECUSADO 'O servidor recusou a operação.'^
CREATE OR ALTER EXCEPTION VELURIN_PRIVADO 'Este banco de dados do Velurin é privado.'^

/* ------------------------------------------- columns of later versions */
/* Databases made before them get them here (db/privado.sql has them). */
EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS
                  WHERE RDB$RELATION_NAME = 'VELURIN_USUARIOS' AND RDB$FIELD_NAME = 'ESTADO')) THEN
    EXECUTE STATEMENT 'ALTER TABLE VELURIN_USUARIOS ADD ESTADO VARCHAR(10)';
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS
                  WHERE RDB$RELATION_NAME = 'VELURIN_MENSAGENS' AND RDB$FIELD_NAME = 'PARA')) THEN
    EXECUTE STATEMENT 'ALTER TABLE VELURIN_MENSAGENS ADD PARA VARCHAR(250)';
END^
COMMIT^

/* ---------------------------------------------------------------- views */

/* Every active user's name and presence; no password anywhere. The
   presence read of the protocol (SELECT USUARIO, ONLINE,
   RDB$RECORD_VERSION VERSAO FROM VELURIN_USER) and its updates go through
   it to VELURIN_USUARIOS. */
CREATE OR ALTER VIEW VELURIN_USER (USUARIO, ONLINE, ESTADO) AS
  SELECT USUARIO, ONLINE, ESTADO FROM VELURIN_USUARIOS WHERE SITUACAO = 'ATIVO'^

/* The messages the connected user sent or received (all of them for SYSDBA
   and RDB$ADMIN). A row outside the filter cannot be read, and an update
   of it changes nothing. */
CREATE OR ALTER VIEW VELURIN_MSG (ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG, PARA) AS
  SELECT ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG, PARA
  FROM VELURIN_MENSAGENS
  WHERE ORIGEM = CURRENT_USER OR DESTINO = CURRENT_USER
     OR CURRENT_USER = 'SYSDBA' OR CURRENT_ROLE = 'RDB$ADMIN'^

/* The connected user's own row: its name as stored and what the program
   must know at login. */
CREATE OR ALTER VIEW VELURIN_EU (USUARIO, ADMINISTRADOR, TROCAR_SENHA) AS
  SELECT USUARIO, ADMINISTRADOR, TROCAR_SENHA FROM VELURIN_USUARIOS
  WHERE USUARIO = CURRENT_USER AND SITUACAO = 'ATIVO'^

/* ------------------------------------------------------------ functions */

/* Why a name cannot be a Velurin user (and a server account), or NULL when
   it can: 1 to 20 characters, no space at either end, at most 31 bytes in
   UTF-8 (the server's limit for account names), letters (no a-z: the
   program takes them in upper case; accented letters stay as typed),
   digits, space, "_", "-" and ".", and only what WIN1252 holds. Nothing
   else reaches a statement: a name is later written between double quotes
   in CREATE USER. */
CREATE OR ALTER FUNCTION VELURIN_NOME_INVALIDO (NOME VARCHAR(60) CHARACTER SET UTF8)
RETURNS VARCHAR(200) CHARACTER SET UTF8
AS
  DECLARE I INTEGER = 1;
  DECLARE C VARCHAR(1) CHARACTER SET UTF8;
  DECLARE W VARCHAR(20) CHARACTER SET WIN1252;
BEGIN
  IF (NOME IS NULL OR CHAR_LENGTH(TRIM(NOME)) = 0) THEN
    RETURN 'O nome está em branco.';
  IF (CHAR_LENGTH(NOME) > 20) THEN
    RETURN 'O nome tem mais de 20 caracteres.';
  IF (CHAR_LENGTH(TRIM(NOME)) <> CHAR_LENGTH(NOME)) THEN
    RETURN 'O nome começa ou termina com espaço.';
  IF (OCTET_LENGTH(NOME) > 31) THEN
    RETURN 'O nome é longo demais para uma conta do servidor.';
  WHILE (I <= CHAR_LENGTH(NOME)) DO
  BEGIN
    C = SUBSTRING(NOME FROM I FOR 1);
    IF (POSITION(C IN 'abcdefghijklmnopqrstuvwxyz') > 0) THEN
      RETURN 'O nome tem letras minúsculas de "a" a "z".';
    IF (POSITION(C IN 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.') = 0 AND UPPER(C) = LOWER(C)) THEN
      RETURN 'O nome só pode ter letras, algarismos, espaço, "_", "-" e ".".';
    I = I + 1;
  END
  BEGIN
    W = NOME;
    WHEN ANY DO
      RETURN 'O nome tem letras que o banco de dados não guarda.';
  END
  RETURN NULL;
END^

/* Why a password cannot be given to an account, or NULL: 1 to 40
   characters, none of them a control character, all of them in WIN1252
   (the character set of the statement that creates the account). */
CREATE OR ALTER FUNCTION VELURIN_SENHA_INVALIDA (SENHA VARCHAR(60) CHARACTER SET UTF8)
RETURNS VARCHAR(200) CHARACTER SET UTF8
AS
  DECLARE I INTEGER = 1;
  DECLARE C VARCHAR(1) CHARACTER SET UTF8;
  DECLARE W VARCHAR(40) CHARACTER SET WIN1252;
BEGIN
  IF (SENHA IS NULL OR CHAR_LENGTH(SENHA) = 0) THEN
    RETURN 'A senha está em branco.';
  IF (CHAR_LENGTH(SENHA) > 40) THEN
    RETURN 'A senha tem mais de 40 caracteres.';
  WHILE (I <= CHAR_LENGTH(SENHA)) DO
  BEGIN
    C = SUBSTRING(SENHA FROM I FOR 1);
    IF (C < ' ' OR C = ASCII_CHAR(127)) THEN
      RETURN 'A senha tem caracteres de controle.';
    I = I + 1;
  END
  BEGIN
    W = SENHA;
    WHEN ANY DO
      RETURN 'A senha tem caracteres que o banco de dados não aceita.';
  END
  RETURN NULL;
END^

/* ----------------------------------------------------------- procedures */

/* Sign-up: only the public sign-up account may run it (role
   VELURIN_CADASTRO). RESULTADO:
     ACEITO          the account exists now (USUARIO: the name as stored)
     JA_CADASTRADO   the name, or one that differs only in the case of its
                     letters, is taken (removed users' names too)
     NOME_INVALIDO   MOTIVO says why
     SENHA_INVALIDA  MOTIVO says why
   The name's row is committed first, on its own (the unique index on
   UPPER(USUARIO) decides who gets a name that two ask for at once); then
   the registrar creates the account through the helper database, also on
   its own; if that fails the row goes again. The registrar's password is
   read from VELURIN_REGISTRADOR, never written here: every user can read a
   procedure's text. */
CREATE OR ALTER PROCEDURE VELURIN_CADASTRAR (
  NOME VARCHAR(60) CHARACTER SET UTF8,
  SENHA VARCHAR(60) CHARACTER SET UTF8)
RETURNS (
  RESULTADO VARCHAR(20),
  USUARIO VARCHAR(20),
  MOTIVO VARCHAR(200) CHARACTER SET UTF8)
AS
  DECLARE BANCO VARCHAR(255) CHARACTER SET UTF8;
  DECLARE CONTA VARCHAR(31);
  DECLARE SEGREDO VARCHAR(64);
  DECLARE COMANDO VARCHAR(400) CHARACTER SET UTF8;
  DECLARE CODIGO INTEGER;
BEGIN
  MOTIVO = VELURIN_NOME_INVALIDO(NOME);
  IF (MOTIVO IS NOT NULL) THEN
  BEGIN
    RESULTADO = 'NOME_INVALIDO';
    SUSPEND;
    EXIT;
  END
  MOTIVO = VELURIN_SENHA_INVALIDA(SENHA);
  IF (MOTIVO IS NOT NULL) THEN
  BEGIN
    RESULTADO = 'SENHA_INVALIDA';
    SUSPEND;
    EXIT;
  END
  IF (EXISTS (SELECT 1 FROM VELURIN_USUARIOS U WHERE UPPER(U.USUARIO) = UPPER(:NOME))) THEN
  BEGIN
    RESULTADO = 'JA_CADASTRADO';
    SUSPEND;
    EXIT;
  END
  BEGIN
    IN AUTONOMOUS TRANSACTION DO
      INSERT INTO VELURIN_USUARIOS (USUARIO, SITUACAO) VALUES (:NOME, 'ATIVO');
    WHEN GDSCODE UNIQUE_KEY_VIOLATION, GDSCODE NO_DUP DO
    BEGIN
      RESULTADO = 'JA_CADASTRADO';
      SUSPEND;
      EXIT;
    END
  END

  SELECT R.BANCO, R.USUARIO, R.SENHA FROM VELURIN_REGISTRADOR R WHERE R.ID = 1
    INTO :BANCO, :CONTA, :SEGREDO;
  COMANDO = 'CREATE USER "' || NOME || '" PASSWORD ''' || REPLACE(SENHA, '''', '''''') || ''' USING PLUGIN Srp';
  BEGIN
    EXECUTE STATEMENT COMANDO
      ON EXTERNAL BANCO AS USER CONTA PASSWORD SEGREDO ROLE 'RDB$ADMIN'
      WITH AUTONOMOUS TRANSACTION;
    WHEN ANY DO
    BEGIN
      /* The server's message would carry the statement, password and all:
         only its number goes on. */
      CODIGO = GDSCODE;
      IN AUTONOMOUS TRANSACTION DO
        DELETE FROM VELURIN_USUARIOS U WHERE U.USUARIO = :NOME AND U.SITUACAO = 'ATIVO';
      EXCEPTION VELURIN_RECUSADO 'A conta não pôde ser criada no servidor (erro ' || COALESCE(CODIGO, 0) || ').';
    END
  END
  RESULTADO = 'ACEITO';
  USUARIO = NOME;
  SUSPEND;
END^

/* The name as stored and its situation, for a name typed in any case (a
   refused login asks whether the name exists). Names are no secret: every
   user sees them all. */
CREATE OR ALTER PROCEDURE VELURIN_CONSULTAR_NOME (NOME VARCHAR(60) CHARACTER SET UTF8)
RETURNS (USUARIO VARCHAR(20), SITUACAO VARCHAR(10))
AS
BEGIN
  FOR SELECT FIRST 1 U.USUARIO, U.SITUACAO FROM VELURIN_USUARIOS U
      WHERE UPPER(U.USUARIO) = UPPER(:NOME)
      INTO :USUARIO, :SITUACAO
  DO
    SUSPEND;
END^

/* The connected user has chosen its own password (after ALTER CURRENT
   USER): the one the administrator gave is no longer in use. */
CREATE OR ALTER PROCEDURE VELURIN_SENHA_TROCADA
AS
BEGIN
  UPDATE VELURIN_USUARIOS U SET U.TROCAR_SENHA = 0
  WHERE U.USUARIO = CURRENT_USER AND U.SITUACAO = 'ATIVO' AND U.TROCAR_SENHA <> 0;
END^

/* ------------------------------------------------------------- triggers */

/* Instant delivery: when a row becomes pending, its addressee's program is
   woken by the event VELURIN_MSG_<DESTINO in upper case> as the commit
   lands (as db/schema.sql does on an open database; the programs look for
   a trigger of this name). An event name is the bytes of its text: the
   programs register it in WIN1252, so it is posted in WIN1252 (this file is
   read as UTF-8, which a plain literal would make the name's character set,
   and JOÃO's event would never come). */
CREATE OR ALTER TRIGGER VELURIN_MSG_EVENTO FOR VELURIN_MENSAGENS
ACTIVE AFTER INSERT OR UPDATE POSITION 0
AS
BEGIN
  IF (TRIM(NEW.FLAG) = 'NO') THEN
    POST_EVENT _WIN1252 'VELURIN_MSG_' || UPPER(NEW.DESTINO);
END^
/* Delivered: the sender's program is woken by VELURIN_ENT_<ORIGEM in upper
   case> when the addressee acknowledges a row (as db/schema.sql). */
CREATE OR ALTER TRIGGER VELURIN_MSG_ENTREGA FOR VELURIN_MENSAGENS
ACTIVE AFTER UPDATE POSITION 1
AS
BEGIN
  IF (TRIM(OLD.FLAG) = 'NO' AND TRIM(NEW.FLAG) = 'OK') THEN
    POST_EVENT _WIN1252 'VELURIN_ENT_' || UPPER(NEW.ORIGEM);
END^

/* What a user may write in the message table. */
CREATE OR ALTER TRIGGER VELURIN_MENSAGENS_GUARDA FOR VELURIN_MENSAGENS
ACTIVE BEFORE INSERT OR UPDATE POSITION 0
AS
  DECLARE PRIVILEGIADO BOOLEAN;
  DECLARE SITUACAO VARCHAR(10);
  DECLARE ADMINISTRADOR SMALLINT;
  DECLARE TROCAR_SENHA SMALLINT;
BEGIN
  PRIVILEGIADO = CURRENT_USER = 'SYSDBA' OR CURRENT_ROLE = 'RDB$ADMIN';
  IF (INSERTING AND (NEW.ID IS NULL OR NOT PRIVILEGIADO)) THEN
    NEW.ID = NEXT VALUE FOR VELURIN_MENSAGENS_SEQ;
  IF (PRIVILEGIADO) THEN
    EXIT;

  IF (UPDATING) THEN
  BEGIN
    IF (NEW.ID IS DISTINCT FROM OLD.ID) THEN
      EXCEPTION VELURIN_RECUSADO 'O número de uma mensagem não muda.';
    /* The addressee acknowledges: FLAG alone, to "OK". */
    IF (OLD.DESTINO = CURRENT_USER
        AND NEW.ORIGEM IS NOT DISTINCT FROM OLD.ORIGEM
        AND NEW.DESTINO IS NOT DISTINCT FROM OLD.DESTINO
        AND NEW.COMANDO IS NOT DISTINCT FROM OLD.COMANDO
        AND NEW.MENSAGEM IS NOT DISTINCT FROM OLD.MENSAGEM
        AND NEW.DATA IS NOT DISTINCT FROM OLD.DATA
        AND NEW.HORAS IS NOT DISTINCT FROM OLD.HORAS
        AND NEW.PARA IS NOT DISTINCT FROM OLD.PARA) THEN
    BEGIN
      IF (TRIM(NEW.FLAG) IS DISTINCT FROM 'OK') THEN
        EXCEPTION VELURIN_RECUSADO 'Quem recebe uma mensagem só a marca como entregue.';
      EXIT;
    END
    /* Otherwise the sender reuses a row of its own that was delivered. */
    IF (OLD.ORIGEM IS DISTINCT FROM CURRENT_USER) THEN
      EXCEPTION VELURIN_RECUSADO 'A mensagem é de outro usuário: quem a recebe só a marca como entregue.';
    IF (TRIM(OLD.FLAG) IS DISTINCT FROM 'OK') THEN
      EXCEPTION VELURIN_RECUSADO 'Só uma mensagem já entregue pode ser reaproveitada.';
  END

  /* A new message, in a new row or a reused one: from the connected user,
     an active one that chose its own password. */
  IF (NEW.ORIGEM IS DISTINCT FROM CURRENT_USER) THEN
    EXCEPTION VELURIN_RECUSADO 'O remetente de uma mensagem é sempre o usuário conectado.';
  SELECT U.SITUACAO, U.ADMINISTRADOR, U.TROCAR_SENHA FROM VELURIN_USUARIOS U WHERE U.USUARIO = CURRENT_USER
    INTO :SITUACAO, :ADMINISTRADOR, :TROCAR_SENHA;
  IF (SITUACAO IS DISTINCT FROM 'ATIVO') THEN
    EXCEPTION VELURIN_RECUSADO 'Só um usuário cadastrado envia mensagens.';
  IF (TROCAR_SENHA <> 0) THEN
    EXCEPTION VELURIN_RECUSADO 'A senha atual foi dada pelo administrador: escolha uma senha sua (Cadastrar, com o '
                            || 'próprio nome) antes de enviar mensagens.';
  IF (TRIM(NEW.COMANDO) = 'OFF' AND NEW.DESTINO IS DISTINCT FROM CURRENT_USER AND ADMINISTRADOR = 0) THEN
    EXCEPTION VELURIN_RECUSADO 'Só um administrador encerra o programa de outro usuário.';
END^

/* What a user may write in the user table: its own presence (with the
   time) and state (away, busy), another's presence only from "OK" to "NO"
   (the sweep that hides a program that died), and its own TROCAR_SENHA
   back to 0. */
CREATE OR ALTER TRIGGER VELURIN_USUARIOS_GUARDA FOR VELURIN_USUARIOS
ACTIVE BEFORE UPDATE POSITION 0
AS
BEGIN
  IF (CURRENT_USER = 'SYSDBA' OR CURRENT_ROLE = 'RDB$ADMIN') THEN
    EXIT;
  IF (NEW.USUARIO IS DISTINCT FROM OLD.USUARIO
      OR NEW.SITUACAO IS DISTINCT FROM OLD.SITUACAO
      OR NEW.ADMINISTRADOR IS DISTINCT FROM OLD.ADMINISTRADOR
      OR NEW.PRESENCA_EM IS DISTINCT FROM OLD.PRESENCA_EM
      OR NEW.CADASTRO_EM IS DISTINCT FROM OLD.CADASTRO_EM) THEN
    EXCEPTION VELURIN_RECUSADO 'Só a presença de um usuário pode ser mudada.';
  IF (OLD.USUARIO = CURRENT_USER AND OLD.SITUACAO = 'ATIVO') THEN
  BEGIN
    IF (NEW.TROCAR_SENHA IS DISTINCT FROM OLD.TROCAR_SENHA AND NEW.TROCAR_SENHA IS DISTINCT FROM 0) THEN
      EXCEPTION VELURIN_RECUSADO 'Só o administrador pede uma senha nova.';
    IF (NEW.ESTADO IS NOT NULL AND TRIM(NEW.ESTADO) NOT IN ('DISPONIVEL', 'AUSENTE', 'OCUPADO')) THEN
      EXCEPTION VELURIN_RECUSADO 'O estado só pode ser "DISPONIVEL", "AUSENTE" ou "OCUPADO".';
    IF (NEW.ONLINE IS DISTINCT FROM OLD.ONLINE OR NEW.TROCAR_SENHA IS NOT DISTINCT FROM OLD.TROCAR_SENHA) THEN
    BEGIN
      IF (NEW.ONLINE IS NULL OR TRIM(NEW.ONLINE) NOT IN ('OK', 'NO', 'OFF', 'OF')) THEN
        EXCEPTION VELURIN_RECUSADO 'A presença só pode ser "OK", "NO", "OFF" ou "OF".';
      NEW.PRESENCA_EM = CURRENT_TIMESTAMP;
    END
    EXIT;
  END
  IF (NEW.TROCAR_SENHA IS DISTINCT FROM OLD.TROCAR_SENHA OR NEW.ESTADO IS DISTINCT FROM OLD.ESTADO) THEN
    EXCEPTION VELURIN_RECUSADO 'Só a presença de um usuário pode ser mudada.';
  IF (TRIM(OLD.ONLINE) = 'OK' AND TRIM(NEW.ONLINE) = 'NO') THEN
    EXIT;
  EXCEPTION VELURIN_RECUSADO 'A presença de outro usuário só passa de "OK" a "NO".';
END^

/* Who may attach. The public account without its role is an older
   workstation, which learns in its own language why it cannot enter: it
   speaks WIN1252 and shows what it receives as UTF-8, so the text goes to it
   as UTF-8 bytes. The registrar never works here. */
CREATE OR ALTER TRIGGER VELURIN_CONEXAO
ACTIVE ON CONNECT POSITION 0
AS
  DECLARE SITUACAO VARCHAR(10);
  DECLARE CONJUNTO VARCHAR(63);
  DECLARE TEXTO VARCHAR(300) CHARACTER SET UTF8;
BEGIN
  SELECT U.SITUACAO FROM VELURIN_USUARIOS U WHERE U.USUARIO = CURRENT_USER INTO :SITUACAO;
  IF (SITUACAO = 'PUBLICA' AND CURRENT_ROLE IS DISTINCT FROM 'VELURIN_CADASTRO') THEN
  BEGIN
    TEXTO = 'Este banco de dados do Velurin é privado: cada usuário entra com o próprio nome e a '
         || 'própria senha. Instale nesta estação o Velurin novo para se conectar.';
    SELECT TRIM(C.RDB$CHARACTER_SET_NAME)
      FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID
      WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION
      INTO :CONJUNTO;
    IF (CONJUNTO = 'WIN1252') THEN
      EXCEPTION VELURIN_PRIVADO
        CAST(CAST(TEXTO AS VARCHAR(600) CHARACTER SET OCTETS) AS VARCHAR(600) CHARACTER SET WIN1252);
    EXCEPTION VELURIN_PRIVADO TEXTO;
  END
  IF (SITUACAO = 'REGISTRO') THEN
    EXCEPTION VELURIN_RECUSADO 'Esta conta não entra neste banco de dados.';
END^

/* No user changes the database's structure; one may change its own
   password (ALTER CURRENT USER). */
CREATE OR ALTER TRIGGER VELURIN_DDL
ACTIVE BEFORE ANY DDL STATEMENT POSITION 0
AS
BEGIN
  IF (CURRENT_USER = 'SYSDBA' OR CURRENT_ROLE = 'RDB$ADMIN') THEN
    EXIT;
  IF (RDB$GET_CONTEXT('DDL_TRIGGER', 'EVENT_TYPE') = 'ALTER'
      AND RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_TYPE') = 'USER'
      AND RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME') = CURRENT_USER
      AND EXISTS (SELECT 1 FROM VELURIN_USUARIOS U WHERE U.USUARIO = CURRENT_USER AND U.SITUACAO = 'ATIVO')) THEN
    EXIT;
  EXCEPTION VELURIN_RECUSADO 'Só o administrador muda o banco de dados.';
END^

SET TERM ; ^

/* ------------------------------------------------------------------ grants */

/* Every account may use the role VELURIN: every account of this database's
   own user list is a Velurin user, but for SYSDBA, the registrar and the
   public account, which the connect trigger keeps out with it. */
GRANT VELURIN TO PUBLIC;
GRANT SELECT, INSERT, UPDATE ON VELURIN_MSG TO ROLE VELURIN;
GRANT SELECT, UPDATE (ONLINE, ESTADO) ON VELURIN_USER TO ROLE VELURIN;
GRANT SELECT ON VELURIN_EU TO ROLE VELURIN;
GRANT EXECUTE ON PROCEDURE VELURIN_SENHA_TROCADA TO ROLE VELURIN;

GRANT EXECUTE ON PROCEDURE VELURIN_CADASTRAR TO ROLE VELURIN_CADASTRO;
GRANT EXECUTE ON PROCEDURE VELURIN_CONSULTAR_NOME TO ROLE VELURIN_CADASTRO;

GRANT SELECT ON VELURIN_REGISTRADOR TO PROCEDURE VELURIN_CADASTRAR;
GRANT SELECT, INSERT, DELETE ON VELURIN_USUARIOS TO PROCEDURE VELURIN_CADASTRAR;
GRANT EXECUTE ON FUNCTION VELURIN_NOME_INVALIDO TO PROCEDURE VELURIN_CADASTRAR;
GRANT EXECUTE ON FUNCTION VELURIN_SENHA_INVALIDA TO PROCEDURE VELURIN_CADASTRAR;
GRANT USAGE ON EXCEPTION VELURIN_RECUSADO TO PROCEDURE VELURIN_CADASTRAR;
GRANT SELECT ON VELURIN_USUARIOS TO PROCEDURE VELURIN_CONSULTAR_NOME;
GRANT SELECT, UPDATE ON VELURIN_USUARIOS TO PROCEDURE VELURIN_SENHA_TROCADA;

GRANT SELECT ON VELURIN_USUARIOS TO TRIGGER VELURIN_MENSAGENS_GUARDA;
GRANT USAGE ON SEQUENCE VELURIN_MENSAGENS_SEQ TO TRIGGER VELURIN_MENSAGENS_GUARDA;
GRANT USAGE ON EXCEPTION VELURIN_RECUSADO TO TRIGGER VELURIN_MENSAGENS_GUARDA;
GRANT USAGE ON EXCEPTION VELURIN_RECUSADO TO TRIGGER VELURIN_USUARIOS_GUARDA;
GRANT SELECT ON VELURIN_USUARIOS TO TRIGGER VELURIN_CONEXAO;
GRANT USAGE ON EXCEPTION VELURIN_PRIVADO TO TRIGGER VELURIN_CONEXAO;
GRANT USAGE ON EXCEPTION VELURIN_RECUSADO TO TRIGGER VELURIN_CONEXAO;
GRANT SELECT ON VELURIN_USUARIOS TO TRIGGER VELURIN_DDL;
GRANT USAGE ON EXCEPTION VELURIN_RECUSADO TO TRIGGER VELURIN_DDL;

COMMIT;
