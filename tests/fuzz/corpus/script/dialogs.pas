program dialogs;
{ ShowMessage goes through the host's dialog service; RaiseException and
  ExceptionMessage as scripts use them. }
begin
  ShowMessage('Klart!');
  try
    RaiseException(erCustomError, 'custom failure');
  except
    WriteLn('message: ', ExceptionMessage);
  end;
  try
    RaiseException('second');
  except
    on E: Exception do
      WriteLn(E.Message);
  end;
end.
