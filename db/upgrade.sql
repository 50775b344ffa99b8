/* Brings a Velurin database made by an older set-up up to date. Applied by
   scripts/setup-firebird.sh to every database it finds; running it again
   changes nothing. Each statement is also in db/schema.sql. */

/* Instant delivery: the event VELURIN_MSG_<DESTINO in upper case> is
   posted when a row becomes pending. */
SET TERM ^ ;
CREATE OR ALTER TRIGGER VELURIN_MSG_EVENTO FOR VELURIN_MSG
ACTIVE AFTER INSERT OR UPDATE POSITION 0
AS
BEGIN
  IF (TRIM(NEW.FLAG) = 'NO') THEN
    POST_EVENT 'VELURIN_MSG_' || UPPER(NEW.DESTINO);
END^
SET TERM ; ^

COMMIT;
