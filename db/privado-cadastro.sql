/* The helper database of a private Velurin database (the "-cadastro" file
   beside it), applied by scripts/setup-firebird.sh --privado on every run.
   It holds no data: it shares the Velurin database's own user list, and
   the registrar (VELURIN_REGISTRO) holds the role RDB$ADMIN here and
   nowhere else, which lets it create accounts without any right over
   Velurin's tables. The procedure VELURIN_CADASTRAR attaches here as the
   registrar. Nobody else but SYSDBA may attach. */

SET TERM ^ ;

CREATE OR ALTER EXCEPTION VELURIN_RECUSADO 'O servidor recusou a operação.'^

CREATE OR ALTER TRIGGER VELURIN_CADASTRO_CONEXAO
ACTIVE ON CONNECT POSITION 0
AS
BEGIN
  IF (CURRENT_USER IS DISTINCT FROM 'SYSDBA' AND CURRENT_USER IS DISTINCT FROM 'VELURIN_REGISTRO') THEN
    EXCEPTION VELURIN_RECUSADO 'Este banco de dados serve só ao cadastro de usuários do Velurin.';
END^

SET TERM ; ^

GRANT USAGE ON EXCEPTION VELURIN_RECUSADO TO TRIGGER VELURIN_CADASTRO_CONEXAO;
GRANT RDB$ADMIN TO VELURIN_REGISTRO;

COMMIT;
