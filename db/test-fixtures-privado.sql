/* Only in a private test database: a way for tests to make a statement
   fail part-way through a polling cycle. A message whose text starts with
   "#FALHA" cannot be written (the rows live in VELURIN_MENSAGENS). */
SET TERM ^ ;
CREATE EXCEPTION VELURIN_TESTE_FALHA 'falha provocada pelo teste'^
CREATE TRIGGER VELURIN_TESTE_FALHA_MSG FOR VELURIN_MENSAGENS BEFORE INSERT OR UPDATE POSITION 10 AS
BEGIN
  IF (NEW.MENSAGEM STARTING WITH '#FALHA') THEN EXCEPTION VELURIN_TESTE_FALHA;
END^
SET TERM ; ^
GRANT USAGE ON EXCEPTION VELURIN_TESTE_FALHA TO PUBLIC;
COMMIT;
