program err_declarations;
var
  a: Integer;
  a: string;
  b: TUnknownType;

procedure Fwd; forward;

function NoResultType;
begin
end;

begin
end.
